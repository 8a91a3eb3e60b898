// Kestrolan for C# hosts, beside Kestrolan.cs: the events' arguments, the results of the
// asynchronous calls, and the job report, the checker's findings and the sync plan as typed
// classes. They are read by a small JSON reader of its own, so that nothing beyond what every
// .NET and Mono runtime ships (mscorlib, System) is needed. Copy both files.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace KestrolanInterop {

// The same event for EventHandler<JobEventArgs> handlers.
public sealed class JobEventArgs : EventArgs {
    public JobEventArgs(JobEvent e) { Event = e; }
    public JobEvent Event { get; }
    public JobEventKind Kind => Event.Kind;
    public int ScaleIndex => Event.ScaleIndex;
    public int MasterAddress => Event.MasterAddress;
    public string IpAddress => Event.IpAddress;
    public long Done => Event.Done;
    public long Total => Event.Total;
    public int Code => Event.Code;
    public ScaleOutcome Outcome => Event.Outcome;
}

// A send's result text with the report of its job.
public class JobResult {
    public string Text;       // the result text the call returned
    public JobReport Report;  // null when the report could not be read
    public bool Ok => Text == "OK";
    public bool Cancelled => Report != null && Report.Cancelled;
}

// A sync's result: per scale in Report.Scales, ToSend, Sent and Unchanged say what it did.
public sealed class SyncResult : JobResult {}

// JSON values as plain objects: Dictionary<string, object> for objects, List<object> for
// arrays, string, double, bool, and null.
public static class Json {
    public static object Parse(string text) {
        if (text == null) throw new FormatException("JSON: no text");
        int at = 0;
        object value = ReadValue(text, ref at, 0);
        SkipSpace(text, ref at);
        if (at != text.Length) throw Error(text, at, "text after the value");
        return value;
    }

    // Deeper documents than the library writes are refused rather than recursed into.
    const int MaxDepth = 64;

    static FormatException Error(string text, int at, string what) {
        return new FormatException("JSON: " + what + " at character " + at);
    }

    static void SkipSpace(string s, ref int at) {
        while (at < s.Length && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }

    static object ReadValue(string s, ref int at, int depth) {
        if (depth > MaxDepth) throw Error(s, at, "nesting too deep");
        SkipSpace(s, ref at);
        if (at >= s.Length) throw Error(s, at, "end of text");
        char c = s[at];
        if (c == '{') return ReadObject(s, ref at, depth);
        if (c == '[') return ReadArray(s, ref at, depth);
        if (c == '"') return ReadString(s, ref at);
        if (Word(s, ref at, "true")) return true;
        if (Word(s, ref at, "false")) return false;
        if (Word(s, ref at, "null")) return null;
        return ReadNumber(s, ref at);
    }

    static bool Word(string s, ref int at, string word) {
        if (string.CompareOrdinal(s, at, word, 0, word.Length) != 0) return false;
        at += word.Length;
        return true;
    }

    static Dictionary<string, object> ReadObject(string s, ref int at, int depth) {
        var o = new Dictionary<string, object>();
        ++at;
        SkipSpace(s, ref at);
        if (at < s.Length && s[at] == '}') { ++at; return o; }
        for (;;) {
            SkipSpace(s, ref at);
            if (at >= s.Length || s[at] != '"') throw Error(s, at, "a key expected");
            string key = ReadString(s, ref at);
            SkipSpace(s, ref at);
            if (at >= s.Length || s[at] != ':') throw Error(s, at, "':' expected");
            ++at;
            o[key] = ReadValue(s, ref at, depth + 1);
            SkipSpace(s, ref at);
            if (at < s.Length && s[at] == ',') { ++at; continue; }
            if (at < s.Length && s[at] == '}') { ++at; return o; }
            throw Error(s, at, "',' or '}' expected");
        }
    }

    static List<object> ReadArray(string s, ref int at, int depth) {
        var a = new List<object>();
        ++at;
        SkipSpace(s, ref at);
        if (at < s.Length && s[at] == ']') { ++at; return a; }
        for (;;) {
            a.Add(ReadValue(s, ref at, depth + 1));
            SkipSpace(s, ref at);
            if (at < s.Length && s[at] == ',') { ++at; continue; }
            if (at < s.Length && s[at] == ']') { ++at; return a; }
            throw Error(s, at, "',' or ']' expected");
        }
    }

    static string ReadString(string s, ref int at) {
        var b = new StringBuilder();
        ++at;
        while (at < s.Length) {
            char c = s[at++];
            if (c == '"') return b.ToString();
            if (c < ' ') throw Error(s, at - 1, "control character in a string");
            if (c != '\\') { b.Append(c); continue; }
            if (at >= s.Length) break;
            char e = s[at++];
            switch (e) {
            case '"': case '\\': case '/': b.Append(e); break;
            case 'b': b.Append('\b'); break;
            case 'f': b.Append('\f'); break;
            case 'n': b.Append('\n'); break;
            case 'r': b.Append('\r'); break;
            case 't': b.Append('\t'); break;
            case 'u':
                int code;
                if (at + 4 > s.Length || !int.TryParse(s.Substring(at, 4), NumberStyles.HexNumber,
                                                       CultureInfo.InvariantCulture, out code))
                    throw Error(s, at, "bad \\u escape");
                b.Append((char)code);
                at += 4;
                break;
            default: throw Error(s, at - 1, "bad escape");
            }
        }
        throw Error(s, at, "unterminated string");
    }

    static double ReadNumber(string s, ref int at) {
        int start = at;
        if (at < s.Length && s[at] == '-') ++at;
        while (at < s.Length && (char.IsDigit(s[at]) || s[at] == '.' || s[at] == 'e' ||
                                 s[at] == 'E' || s[at] == '+' || s[at] == '-'))
            ++at;
        double d;
        if (at == start || !double.TryParse(s.Substring(start, at - start), NumberStyles.Float,
                                            CultureInfo.InvariantCulture, out d))
            throw Error(s, start, "a value expected");
        return d;
    }
}

// Reading fields of a parsed object, absent or null fields giving the fallback.
static class Field {
    public static long Long(IDictionary<string, object> o, string key, long fallback = 0) {
        object v;
        return o.TryGetValue(key, out v) && v is double ? (long)(double)v : fallback;
    }
    public static long? OptionalLong(IDictionary<string, object> o, string key) {
        object v;
        return o.TryGetValue(key, out v) && v is double ? (long?)(long)(double)v : null;
    }
    public static double Double(IDictionary<string, object> o, string key) {
        object v;
        return o.TryGetValue(key, out v) && v is double ? (double)v : 0;
    }
    public static bool Bool(IDictionary<string, object> o, string key) {
        object v;
        return o.TryGetValue(key, out v) && v is bool && (bool)v;
    }
    public static string Text(IDictionary<string, object> o, string key) {
        object v;
        return o.TryGetValue(key, out v) && v is string ? (string)v : null;
    }
    // The library writes the host's single-byte texts with each byte as the character of the
    // same number; this gives them back as the host wrote them (a text holding any character
    // beyond 0xFF is the library's own and is kept as it is).
    public static string HostText(IDictionary<string, object> o, string key) =>
        HostBytes(Text(o, key), AnsiText.Decode);
    // A path the library took from the host or the INI, given back as the file system names it.
    public static string HostPath(IDictionary<string, object> o, string key) =>
        HostBytes(Text(o, key), AnsiText.DecodePath);
    static string HostBytes(string s, Func<byte[], string> decode) {
        if (s == null) return null;
        var bytes = new byte[s.Length];
        for (int i = 0; i < s.Length; ++i) {
            if (s[i] > 0xFF) return s;
            bytes[i] = (byte)s[i];
        }
        return decode(bytes);
    }
    public static List<IDictionary<string, object>> Objects(IDictionary<string, object> o,
                                                            string key) {
        var list = new List<IDictionary<string, object>>();
        object v;
        if (o.TryGetValue(key, out v) && v is List<object>)
            foreach (object x in (List<object>)v)
                if (x is IDictionary<string, object>) list.Add((IDictionary<string, object>)x);
        return list;
    }
    public static IDictionary<string, object> Root(string json) {
        var o = Json.Parse(json) as IDictionary<string, object>;
        if (o == null) throw new FormatException("JSON: an object expected");
        return o;
    }
}

// One scale of a job report. The sync fields are null for jobs other than syncs.
public sealed class ScaleReport {
    public int Index, MasterAddress, TxPort, RxPort;
    public string Address;
    public ScaleOutcome Outcome;
    public string OutcomeText; // as the report spells it: "ok", "connect_failed", ...
    public long Total, Accepted, PassedOver, Retries, Reconnections, LastCode;
    public double Seconds;
    public long? Bytes;                        // image sends
    public long? ToSend, Sent, Unchanged, Stale; // syncs
    public string Ledger, LedgerDamaged, LedgerNotSaved;
    public string LedgerUnusable; // why the ledger could not be used (outcome ledger_unusable)
    public IDictionary<string, object> Json;   // every field, those a later library adds too

    static readonly string[] Outcomes = { "ok", "connect_failed", "reconnect_failed",
        "send_failed", "no_library", "invalid_address", "not_started", "cancelled" };

    internal ScaleReport(IDictionary<string, object> o) {
        Json = o;
        Index = (int)Field.Long(o, "index", -1);
        MasterAddress = (int)Field.Long(o, "master_address");
        Address = Field.HostText(o, "address");
        TxPort = (int)Field.Long(o, "tx_port");
        RxPort = (int)Field.Long(o, "rx_port");
        OutcomeText = Field.Text(o, "outcome") ?? "";
        int n = Array.IndexOf(Outcomes, OutcomeText);
        Outcome = n >= 0 ? (ScaleOutcome)n : ScaleOutcome.NotStarted;
        Total = Field.Long(o, "total");
        Accepted = Field.Long(o, "accepted");
        PassedOver = Field.Long(o, "passed_over");
        Retries = Field.Long(o, "retries");
        Reconnections = Field.Long(o, "reconnections");
        LastCode = Field.Long(o, "last_code");
        Seconds = Field.Double(o, "seconds");
        Bytes = Field.OptionalLong(o, "bytes");
        ToSend = Field.OptionalLong(o, "to_send");
        Sent = Field.OptionalLong(o, "sent");
        Unchanged = Field.OptionalLong(o, "unchanged");
        Stale = Field.OptionalLong(o, "stale");
        Ledger = Field.HostPath(o, "ledger");
        LedgerDamaged = Field.HostText(o, "ledger_damaged");
        LedgerNotSaved = Field.HostText(o, "ledger_not_saved");
        LedgerUnusable = Field.HostText(o, "ledger_unusable");
    }
}

// A value that a register cut to its field.
public sealed class ReportWarning {
    public long Item, ItemCode;
    public string FieldName, Value, Sent;

    internal ReportWarning(IDictionary<string, object> o) {
        Item = Field.Long(o, "item", -1);
        ItemCode = Field.Long(o, "item_code");
        FieldName = Field.Text(o, "field");
        Value = Field.HostText(o, "value");
        Sent = Field.HostText(o, "sent");
    }
}

// The report of one send job (KestrolanLastReport).
public sealed class JobReport {
    public string EntryPoint, Start, End, Result;
    public double Seconds;
    public bool Cancelled;
    public List<ScaleReport> Scales = new List<ScaleReport>();
    public List<ReportWarning> Warnings = new List<ReportWarning>();
    public IDictionary<string, object> Json;

    // null for "" (no job has finished yet); FormatException for a text that is no report.
    public static JobReport Parse(string json) {
        if (string.IsNullOrEmpty(json)) return null;
        var o = Field.Root(json);
        var r = new JobReport { Json = o, EntryPoint = Field.Text(o, "entry_point"),
            Start = Field.Text(o, "start"), End = Field.Text(o, "end"),
            Result = Field.HostText(o, "result"), Seconds = Field.Double(o, "seconds"),
            Cancelled = Field.Bool(o, "cancelled") };
        foreach (var s in Field.Objects(o, "scales")) r.Scales.Add(new ScaleReport(s));
        foreach (var w in Field.Objects(o, "warnings")) r.Warnings.Add(new ReportWarning(w));
        return r;
    }
}

public enum Severity { Error, Warning }

// One finding of the checker. Item and Line are null where the checker gives none (the INI
// file has no item; records a host passed have no line).
public sealed class Finding {
    public Severity Severity;
    public long? Item, Line, Code;
    public string File, FieldName, Value, Sent, Message;

    internal Finding(IDictionary<string, object> o) {
        Severity = Field.Text(o, "severity") == "warning" ? Severity.Warning : Severity.Error;
        Item = Field.OptionalLong(o, "item");
        Line = Field.OptionalLong(o, "line");
        Code = Field.OptionalLong(o, "code");
        File = Field.HostPath(o, "file");
        FieldName = Field.Text(o, "field");
        Value = Field.HostText(o, "value");
        Sent = Field.HostText(o, "sent");
        Message = Field.HostText(o, "message");
    }

    public override string ToString() {
        string where = Line.HasValue ? "line " + Line : Item.HasValue ? "item " + Item : "";
        return (Severity == Severity.Error ? "error" : "warning") +
               (where.Length > 0 ? " (" + where + ")" : "") + ": " + Message;
    }
}

// What CheckItems, CheckItems2 and CheckFiles found.
public sealed class Findings {
    public List<Finding> Items = new List<Finding>();
    public int Errors, Warnings;
    public IDictionary<string, object> Json;
    public bool HasErrors => Errors > 0;

    public static Findings Parse(string json) {
        var o = Field.Root(json);
        var f = new Findings { Json = o, Errors = (int)Field.Long(o, "errors"),
                               Warnings = (int)Field.Long(o, "warnings") };
        foreach (var x in Field.Objects(o, "findings")) f.Items.Add(new Finding(x));
        return f;
    }
}

// One item a sync would send a scale, and why ("new", "register changed", ...).
public sealed class PlannedItem {
    public long Line;
    public string Register, ItemCode, SubCode, Reason;

    internal PlannedItem(IDictionary<string, object> o) {
        Line = Field.Long(o, "line");
        Register = Field.Text(o, "register");
        ItemCode = Field.Text(o, "item_code");
        SubCode = Field.Text(o, "sub_code");
        Reason = Field.Text(o, "reason");
    }
}

// What a sync would send one scale now.
public sealed class ScalePlan {
    public int Index, MasterAddress, RxPort, TxPort;
    public string Address, Ledger;
    public string LedgerUnusable; // why its ledger cannot be used: nothing would be sent
    public long ToSend, Unchanged, Stale;
    public List<PlannedItem> Send = new List<PlannedItem>();
    public List<IDictionary<string, object>> StaleItems; // as the library writes them
    public IDictionary<string, object> Json;

    internal ScalePlan(IDictionary<string, object> o) {
        Json = o;
        Index = (int)Field.Long(o, "index", -1);
        MasterAddress = (int)Field.Long(o, "master_address");
        Address = Field.HostText(o, "address");
        RxPort = (int)Field.Long(o, "rx_port");
        TxPort = (int)Field.Long(o, "tx_port");
        Ledger = Field.HostPath(o, "ledger");
        LedgerUnusable = Field.HostText(o, "ledger_unusable");
        ToSend = Field.Long(o, "to_send");
        Unchanged = Field.Long(o, "unchanged");
        Stale = Field.Long(o, "stale");
        foreach (var x in Field.Objects(o, "send")) Send.Add(new PlannedItem(x));
        StaleItems = Field.Objects(o, "stale_items");
    }
}

// What a sync of the files would send now, per scale (DataSyncPlan); nothing is connected.
public sealed class SyncPlan {
    public List<ScalePlan> Scales = new List<ScalePlan>();
    public string Ini, Items, Ledgers;
    public string Error; // set when the files could not be planned
    public IDictionary<string, object> Json;

    public static SyncPlan Parse(string json) {
        var o = Field.Root(json);
        var p = new SyncPlan { Json = o, Ini = Field.HostPath(o, "ini"),
                               Items = Field.HostPath(o, "items"),
                               Ledgers = Field.HostPath(o, "ledgers"),
                               Error = Field.HostText(o, "error") };
        foreach (var x in Field.Objects(o, "scales")) p.Scales.Add(new ScalePlan(x));
        return p;
    }
}

} // namespace KestrolanInterop

// The wrapper's own behaviour, against simulated scales that this program starts:
//   WrapperTests.exe BIN WORKDIR
// the JSON reader, handlers that throw, the asynchronous calls and their tokens, the options,
// the checker's findings and the files-based sync (in a folder named beyond ASCII too). Prints one line per failed check and exits 1
// when there was any.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using KestrolanInterop;

static class WrapperTests {
    static int failures;
    static string bin, work;

    static void Check(bool ok, string what) {
        if (ok) return;
        ++failures;
        Console.WriteLine("FAILED: " + what);
    }

    // scalesim with the given scales, its endpoints read from its ready file.
    sealed class Farm : IDisposable {
        readonly Process process;
        readonly string stop;
        public readonly List<Scale> Scales = new List<Scale>();
        public readonly List<string> Journals = new List<string>();

        public Farm(string name, params string[] scaleArgs) {
            string dir = Path.Combine(work, name);
            Directory.CreateDirectory(dir);
            string ready = Path.Combine(dir, "ready");
            stop = Path.Combine(dir, "stop");
            var args = new List<string> { "--journal-dir", dir, "--ready-file", ready,
                                          "--stop-file", stop, "--exit-after", "100" };
            foreach (string s in scaleArgs) args.AddRange(s.Split(' '));
            process = Process.Start(new ProcessStartInfo(Path.Combine(bin, "scalesim"),
                string.Join(" ", args)) { UseShellExecute = false, RedirectStandardOutput = true });
            process.OutputDataReceived += (o, e) => {};
            process.BeginOutputReadLine();
            var limit = DateTime.UtcNow.AddSeconds(10);
            while (!File.Exists(ready)) {
                if (process.HasExited || DateTime.UtcNow > limit)
                    throw new Exception("scalesim did not start");
                Thread.Sleep(20);
            }
            int n = 0;
            foreach (string line in File.ReadAllLines(ready)) {
                if (!line.StartsWith("scale ")) continue;
                string[] parts = line.Split(' '), endpoint = parts[1].Split(':');
                Scales.Add(new Scale { MasterAddress = ++n, IpAddress = endpoint[0],
                    RxPort = int.Parse(endpoint[1]), TxPort = int.Parse(endpoint[2]) });
                Journals.Add(parts[3]);
            }
        }

        public string Ini() {
            var ini = new System.Text.StringBuilder("[config]\nscales=" + Scales.Count + "\n");
            for (int i = 0; i < Scales.Count; ++i)
                ini.AppendFormat("[scale{0:00}]\nMasterAddress={1}\nIpAddress={2}\nRxPort={3}\n" +
                                 "TxPort={4}\nGroup=5\n", i + 1, Scales[i].MasterAddress,
                                 Scales[i].IpAddress, Scales[i].RxPort, Scales[i].TxPort);
            return ini.ToString();
        }

        public int Journaled(int scale) => File.ReadAllLines(Journals[scale]).Length;

        public void Dispose() {
            File.WriteAllText(stop, "");
            if (!process.WaitForExit(10000)) process.Kill();
        }
    }

    static string[] Registers(int count) {
        var r = new string[count];
        for (int i = 0; i < count; ++i) r[i] = "L1LINE " + i;
        return r;
    }

    static void JsonReader() {
        var o = (IDictionary<string, object>)Json.Parse(
            "{\"a\":[1,2.5,-3e2],\"b\":\"q\\\"\\\\\\u00e9\\n\",\"c\":null,\"d\":true,\"e\":{}}");
        var a = (List<object>)o["a"];
        Check(a.Count == 3 && (double)a[0] == 1 && (double)a[1] == 2.5 && (double)a[2] == -300,
              "json: numbers");
        Check((string)o["b"] == "q\"\\\u00e9\n" && o["c"] == null && (bool)o["d"], "json: texts");
        string deep = new string('[', 100) + new string(']', 100);
        foreach (string bad in new[] { "", "{", "{\"a\":}", "[1,]", "\"abc", "{\"a\":1} x",
                                       "{a:1}", "[\"\u0001\"]", "[01x]", deep }) {
            bool refused = false;
            try { Json.Parse(bad); } catch (FormatException) { refused = true; }
            Check(refused, "json: " + bad.Substring(0, Math.Min(bad.Length, 12)) + " refused");
        }
        // The library writes a host's byte 0xD3 as U+00D3; 0x80 as U+0080, which is the euro
        // sign in Windows-1252.
        var f = Findings.Parse("{\"findings\":[{\"severity\":\"warning\",\"item\":0,\"line\":null," +
            "\"code\":7,\"field\":\"description\",\"value\":\"JAM\\u00d3N \\u0080\",\"sent\":\"\"," +
            "\"message\":\"m\"}],\"errors\":0,\"warnings\":1}");
        Check(f.Warnings == 1 && !f.HasErrors && f.Items[0].Severity == Severity.Warning &&
              f.Items[0].Line == null && f.Items[0].Item == 0 && f.Items[0].Value == "JAMÓN €",
              "findings: fields and host texts");
    }

    // Handlers that throw do not keep the event from the handlers added after them: a counter
    // after a throwing Action, and a Cancel() after a throwing EventHandler, both still run.
    static void ThrowingHandlers(Farm farm) {
        int finished = 0, started = 0;
        Action<JobEvent> thrower = e => { throw new InvalidOperationException("handler 1"); };
        Action<JobEvent> counter = e => {
            if (e.Kind == JobEventKind.JobFinished) Interlocked.Increment(ref finished);
            if (e.Kind == JobEventKind.JobStarted) Interlocked.Increment(ref started);
        };
        EventHandler<JobEventArgs> thrower2 = (s, e) => { throw new Exception("handler 2"); };
        EventHandler<JobEventArgs> canceller = (s, e) => {
            if (e.Kind == JobEventKind.Progress) Kestrolan.Cancel();
        };
        Kestrolan.JobEvents += thrower;
        Kestrolan.JobEvents += counter;
        Kestrolan.Events += thrower2;
        Kestrolan.Events += canceller;
        string result = Kestrolan.RegistersSend(farm.Scales.Take(1).ToArray(), Registers(200));
        Kestrolan.JobEvents -= thrower;
        Kestrolan.JobEvents -= counter;
        Kestrolan.Events -= thrower2;
        Kestrolan.Events -= canceller;
        JobReport report = Kestrolan.Report();
        Check(started == 1 && finished == 1, "throwing handlers: the counter saw the job start and end");
        Check(result == farm.Scales[0].IpAddress && report.Cancelled &&
              report.Scales[0].Outcome == ScaleOutcome.Cancelled &&
              report.Scales[0].Accepted < 200, "throwing handlers: the cancelling handler ran (" +
              result + ")");
    }

    static void Tokens(Farm farm) {
        Scale[] one = farm.Scales.Take(1).ToArray();
        // Cancelled from a handler once the job sends: the task completes with the part sent.
        using (var cts = new CancellationTokenSource()) {
            EventHandler<JobEventArgs> h = (s, e) => {
                if (e.Kind == JobEventKind.Progress) cts.Cancel();
            };
            Kestrolan.Events += h;
            JobResult r = Kestrolan.RegistersSendAsync(one, Registers(200), false, cts.Token).Result;
            Kestrolan.Events -= h;
            Check(!r.Ok && r.Cancelled && r.Report.Scales[0].Outcome == ScaleOutcome.Cancelled &&
                  r.Report.Scales[0].Accepted < 200, "token during the job: cancelled");
        }
        // Cancelled before the call: its job stops at its start and sends nothing.
        using (var cts = new CancellationTokenSource()) {
            cts.Cancel();
            int before = farm.Journaled(0);
            JobResult r = Kestrolan.RegistersSendAsync(one, Registers(5), false, cts.Token).Result;
            Check(r.Cancelled && r.Report.Scales[0].Accepted == 0 && farm.Journaled(0) == before,
                  "token cancelled before the call: nothing sent");
        }
        // A token cancelled after its call reaches no later job.
        using (var cts = new CancellationTokenSource()) {
            JobResult r = Kestrolan.RegistersSendAsync(one, Registers(3), false, cts.Token).Result;
            cts.Cancel();
            JobResult next = Kestrolan.RegistersSendAsync(one, Registers(3)).Result;
            Check(r.Ok && !r.Cancelled && next.Ok && !next.Cancelled &&
                  next.Report.Scales[0].Accepted == 3, "token after its call: later jobs untouched");
        }
    }

    // The fixed records of the last report say what its JSON says, scale by scale, in a record
    // laid out as this process's library lays it out.
    static void ScaleRecords(Farm farm) {
        KestrolanLayout.Check();
        Kestrolan.RegistersSend(farm.Scales.ToArray(), Registers(4));
        JobReport report = Kestrolan.Report();
        KestrolanScaleReport[] records = Kestrolan.ScaleRecords();
        Check(records.Length == report.Scales.Count && records.Length == 2, "records: one per scale");
        for (int i = 0; i < records.Length && i < report.Scales.Count; ++i) {
            ScaleReport s = report.Scales[i];
            KestrolanScaleReport r = records[i];
            Check(r.MasterAddress == s.MasterAddress && r.Address == s.Address &&
                  r.TxPort == s.TxPort && r.RxPort == s.RxPort && r.Outcome == (int)s.Outcome &&
                  r.OutcomeText == s.OutcomeText && r.Accepted == s.Accepted &&
                  r.Total == s.Total && r.Retries == s.Retries &&
                  r.Reconnections == s.Reconnections && r.PassedOver == s.PassedOver &&
                  r.Accepted == 4, "records: scale " + i + " as the report says");
        }
        KestrolanScaleReport none;
        Check(KestrolanNative.KestrolanReportScale(2, out none) == -1, "records: past the last: -1");
    }

    static void Options() {
        long saved = Kestrolan.GetOption(KestrolanOption.ConnectTries);
        Kestrolan.SetOption(KestrolanOption.ConnectTries, 3);
        Check(Kestrolan.GetOption(KestrolanOption.ConnectTries) == 3, "options: set and read");
        var refused = new[] { Tuple.Create(KestrolanOption.ConnectTries, 0L, true),
                              Tuple.Create(KestrolanOption.ConnectSeconds, 61L, true),
                              Tuple.Create((KestrolanOption)99, 1L, false) };
        foreach (var c in refused) {
            Exception thrown = null;
            try { Kestrolan.SetOption(c.Item1, c.Item2); } catch (Exception x) { thrown = x; }
            Check(c.Item3 ? thrown is ArgumentOutOfRangeException
                          : thrown is ArgumentException && !(thrown is ArgumentOutOfRangeException),
                  "options: " + c.Item1 + "=" + c.Item2 + " refused as it should be");
        }
        Check(Kestrolan.GetOption(KestrolanOption.ConnectTries) == 3, "options: kept after a refusal");
        Kestrolan.SetOption(KestrolanOption.ConnectTries, saved);
    }

    static void CheckedItems() {
        Findings f = Kestrolan.CheckItems(new[] {
            new Item { ItemCode = 1234567, Amount = 1, Description = "PAN" },
            new Item { ItemCode = 2, Amount = 1, Description = "JAMÓN IBÉRICO DE BELLOTA" } });
        Finding code = f.Items.FirstOrDefault(x => x.FieldName == "itemCode");
        Finding text = f.Items.FirstOrDefault(x => x.FieldName == "description");
        Check(f.HasErrors && code != null && code.Severity == Severity.Error && code.Item == 0 &&
              code.Sent == "123456", "CheckItems: the cut item code is an error");
        Check(text != null && text.Severity == Severity.Warning && text.Value.Contains("Ó"),
              "CheckItems: the long description is a warning, in the host's characters");
        Check(!Kestrolan.CheckItems2(new[] { new ExtendedItem { ItemCode = 7, Amount = 1,
                                                                Description = "OK" } }).HasErrors,
              "CheckItems2: a sound record has no errors");
    }

    static void FilesSync(Farm farm) {
        string dir = Path.Combine(work, "files");
        Directory.CreateDirectory(dir);
        string ini = Path.Combine(dir, "scales.ini"), items = Path.Combine(dir, "items.txt");
        File.WriteAllText(ini, farm.Ini());
        File.WriteAllText(items, "1,1,1.00,PAN,1,1,01/01/2025,0,0,0\n2,1,2.00,LECHE,1,1,01/01/2025,0,0,0\n");
        SyncPlan plan = Kestrolan.SyncPlan(ini, items, ItemsFormat.Items);
        Check(plan.Error == null && plan.Scales.Count == 2 &&
              plan.Scales.All(s => s.ToSend == 2 && s.Send.Count == 2 && s.Send[1].Line == 2 &&
                                   s.Send[1].ItemCode == "000002" && s.Send[1].Reason == "new"),
              "SyncPlan: both items new to both scales");
        Check(Kestrolan.SyncPlan(Path.Combine(dir, "none.ini"), items, ItemsFormat.Items).Error != null,
              "SyncPlan: a missing INI file is an error");
        Findings found = Kestrolan.CheckFiles(ini, items, ItemsFormat.Items);
        Check(!found.HasErrors, "CheckFiles: sound files, no errors: " +
              string.Join("; ", found.Items.Select(x => x.ToString())));
        SyncResult first = Kestrolan.SyncAsync(ini, items).Result;
        SyncResult again = Kestrolan.SyncAsync(ini, items).Result;
        Check(first.Ok && first.Report.Scales.All(s => s.Sent == 2),
              "SyncAsync: every item to every scale: " + first.Text);
        Check(again.Ok && again.Report.Scales.All(s => s.Sent == 0 && s.Unchanged == 2),
              "SyncAsync again: nothing to send");
        Check(Kestrolan.SyncPlan(ini, items, ItemsFormat.Items).Scales.All(s => s.ToSend == 0),
              "SyncPlan after the sync: nothing to send");
        File.WriteAllText(items, "1,1,1.00,PAN,1,1,01/12/2025,0,0,0\n9999999,1,x,,1,1,99/99/99,0,0,0\n");
        Check(Kestrolan.CheckFiles(ini, items, ItemsFormat.Items).Items.Any(
                  x => x.Severity == Severity.Error && x.Line == 2),
              "CheckFiles: the second line's errors carry its line");
    }

    // Files in a folder whose name is beyond ASCII: the library opens them by the name the file
    // system gives them, and the paths it reports come back as they went in.
    static void FilesInNamedFolder(Farm farm) {
        string dir = Path.Combine(work, "Peña");
        Directory.CreateDirectory(dir);
        string ini = Path.Combine(dir, "scales.ini"), items = Path.Combine(dir, "items.txt");
        File.WriteAllText(ini, farm.Ini().Replace("[config]\n", "[config]\nledgerFolder=" +
                                                   Path.Combine(dir, "ledgers") + "\n"));
        // Written as docs/host-csharp.md shows: in the library's code page, through AnsiText.
        File.WriteAllBytes(items, AnsiText.Encode("7001,1,1.50,AÑEJO,1,1,01/01/2025,0,0,0\r\n"));
        Findings found = Kestrolan.CheckFiles(ini, items, ItemsFormat.Items);
        Check(!found.HasErrors, "Peña: CheckFiles reads the files: " +
              string.Join("; ", found.Items.Select(x => x.ToString())));
        int[] before = { farm.Journaled(0), farm.Journaled(1) };
        string result = Kestrolan.DataSyncFiles(ini, items, ItemsFormat.Items);
        Check(result == "OK" && farm.Journaled(0) == before[0] + 1 &&
              farm.Journaled(1) == before[1] + 1, "Peña: DataSyncFiles sends the item: " + result);
        Check(File.ReadAllLines(farm.Journals[0]).Last().Contains("41D1454A4F"),
              "Peña: the description reaches the scale as A 0xD1 EJO");
        SyncPlan plan = Kestrolan.SyncPlan(ini, items, ItemsFormat.Items);
        Check(plan.Error == null && plan.Ini == ini && plan.Scales.Count == 2 &&
              plan.Scales.All(s => s.ToSend == 0 && File.Exists(s.Ledger) &&
                                   s.Ledger.StartsWith(Path.Combine(dir, "ledgers"))),
              "Peña: the ledgers are where the INI says, named as they are: " + plan.Ledgers);
        found = Kestrolan.CheckFiles(Path.Combine(dir, "none.ini"), items, ItemsFormat.Items);
        Check(found.HasErrors, "Peña: a missing INI is still an error");
    }

    static int Main(string[] args) {
        bin = args[0];
        work = args[1];
        JsonReader();
        Options();
        CheckedItems();
        using (var farm = new Farm("scales", "--scale 127.0.0.183:0:0", "--scale 127.0.0.184:0:0")) {
            ScaleRecords(farm);
            ThrowingHandlers(farm);
            Tokens(farm);
            FilesSync(farm);
            FilesInNamedFolder(farm);
        }
        Console.WriteLine(failures == 0 ? "WrapperTests: all checks passed"
                                        : "WrapperTests: " + failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}

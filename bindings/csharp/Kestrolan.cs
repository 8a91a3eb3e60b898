// Kestrolan for C# hosts (.NET Framework, .NET, Mono): the declarations of kestrolan.h and a
// small safe wrapper. Copy this file and KestrolanReport.cs (the typed report, findings and
// results) into the host's project; the host process may be x64 or x86 (with the Kestrolan.dll
// of its own architecture beside it).
//
// The library is declared as "kestrolan": Windows loads kestrolan.dll (Kestrolan.dll, names
// are not case-sensitive there), Mono and .NET on Linux load libkestrolan.so, each from the
// program's folder first. No dllmap is needed.
//
// Texts cross the interface as single-byte texts: in the process's ANSI code page on Windows,
// in Windows-1252 on Linux. CharSet.Ansi would hand UTF-8 to the library under Mono and .NET
// on Linux, so every text goes through AnsiText instead, which converts explicitly and refuses
// a character that the code page cannot hold. Paths are the exception: they go as the platform
// names files (AnsiText.PathPointer), in the ANSI code page on Windows and in UTF-8 on Linux.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace KestrolanInterop {

// The records keep the header's C layout in a 64-bit and a 32-bit process alike: sequential
// fields with the header's padding fields, pointers as IntPtr (8 or 4 bytes), doubles and longs
// aligned to 8 as both C compilers align them. KestrolanLayout.Check says so at run time.
[StructLayout(LayoutKind.Sequential)]
public struct ScaleConfig {
    public int MasterAddress; // 0 to 99
    public int Reserved0;     // padding, not read
    public IntPtr IpAddress;  // ANSI text, at most 19 characters
    public int TxPort;        // reconnections (3001)
    public int RxPort;        // first connection (3000)
    public IntPtr Model;      // "500RANGE" selects range mode 0
    public IntPtr Display;
    public IntPtr Sections;
    public int Group;         // 0 to 99, replaces the 2 characters after "X4"
    public int Reserved1;     // padding, not read
    public IntPtr LogsPath;
}

[StructLayout(LayoutKind.Sequential)]
public struct RegisterElement {
    public IntPtr Text; // register type and body, without the address
    public ulong Unused;
}

[StructLayout(LayoutKind.Sequential)]
public struct ItemRecord {
    public uint ItemCode;
    public int SubCode;
    public double Amount;      // sent in hundredths
    public IntPtr Description; // first 20 bytes are sent
    public int SingleDigit;
    public int FourDigits;
    public IntPtr DateText;    // "25/12/2024"
    public int ClosingDigit;
    public int ExtraNumber;
    public int ExtraNumber2;
    public int Reserved0;      // padding, not read
    public IntPtr LongText;    // not sent by ItemsSend
}

[StructLayout(LayoutKind.Sequential)]
public struct ExtendedItemRecord {
    public byte RegisterKind; // (byte)'A', 'B' or 'M'
    public byte Reserved0a, Reserved0b, Reserved0c;
    public uint ItemCode;
    public int SubCode;
    public int Reserved1;
    public double Amount;
    public IntPtr Description;
    public IntPtr Description2;
    public int SingleDigit;
    public int FourDigits;
    public int TwoDigitsA;
    public int TwoDigitsB;
    public int TwoDigitsC;
    public int Reserved2;
    public double SecondAmount;
    public IntPtr DateText;
    public IntPtr SecondDateText;
    public double ThirdAmount;  // sent in thousandths
    public IntPtr ShortText;    // first 13 bytes are sent
    public int TwoDigitsD;
    public int TwoDigitsE;
    public int ClosingDigit;
    public int Reserved3;
    public IntPtr LongText;     // up to 2048 bytes, as "X400" registers
}

// One event of a send job, as the library hands it to the callback (valid only during the call).
[StructLayout(LayoutKind.Sequential)]
public struct KestrolanEvent {
    public int Size;          // sizeof(KestrolanEvent) as the library was built
    public int Kind;          // a JobEventKind
    public int ScaleIndex;    // index into the job's scales; -1 for job events
    public int MasterAddress;
    public IntPtr IpAddress;  // the host's IpAddress text; 0 for job events
    public long Done;         // registers or image chunks accepted so far
    public long Total;
    public int Code;          // see JobEvent.Code
    public int Reserved;
}

// One scale of the last job's report as the library's fixed record (76 bytes in every process):
// for hosts that would rather not read the JSON. KestrolanNative.KestrolanReportScale fills it.
[StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
public struct KestrolanScaleReport {
    public int MasterAddress;
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 20)] public string Address;
    public int TxPort;
    public int RxPort;
    public int Outcome;       // a ScaleOutcome
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 20)] public string OutcomeText;
    public int Accepted;
    public int Total;
    public int Retries;
    public int Reconnections;
    public int PassedOver;
}

// The records' sizes and offsets against the header's, for this process's pointer size.
public static class KestrolanLayout {
    static void Expect(Type record, int size64, int size32, params object[] offsets) {
        bool wide = IntPtr.Size == 8;
        int size = Marshal.SizeOf(record);
        if (size != (wide ? size64 : size32))
            throw new InvalidOperationException(record.Name + " is " + size + " bytes");
        for (int i = 0; i < offsets.Length; i += 3) {
            int at = Marshal.OffsetOf(record, (string)offsets[i]).ToInt32();
            if (at != (int)offsets[wide ? i + 1 : i + 2])
                throw new InvalidOperationException(record.Name + "." + offsets[i] + " at " + at);
        }
    }
    // Throws when a record does not lay out as the library's.
    public static void Check() {
        Expect(typeof(ScaleConfig), 64, 44, "IpAddress", 8, 8, "TxPort", 16, 12, "Group", 48, 32,
               "LogsPath", 56, 40);
        Expect(typeof(RegisterElement), 16, 16, "Unused", 8, 8);
        Expect(typeof(ItemRecord), 64, 56, "Amount", 8, 8, "Description", 16, 16, "DateText", 32,
               28, "LongText", 56, 48);
        Expect(typeof(ExtendedItemRecord), 128, 104, "ItemCode", 4, 4, "Amount", 16, 16,
               "SecondAmount", 64, 56, "ThirdAmount", 88, 72, "ShortText", 96, 80,
               "ClosingDigit", 112, 92, "LongText", 120, 100);
        Expect(typeof(KestrolanEvent), 48, 48, "IpAddress", 16, 16, "Done", 24, 24, "Code", 40, 40);
        Expect(typeof(KestrolanScaleReport), 76, 76, "TxPort", 24, 24, "OutcomeText", 36, 36,
               "PassedOver", 72, 72);
    }
}

public enum JobEventKind {
    JobStarted = 1, Connecting = 2, Connected = 3, Progress = 4, Retry = 5, Reconnect = 6,
    PassedOver = 7, ScaleFinished = 8, JobFinished = 9
}

// The report spells these ok, connect_failed, reconnect_failed, ...
public enum ScaleOutcome {
    Ok = 0, ConnectFailed = 1, ReconnectFailed = 2, SendFailed = 3, NoLibrary = 4,
    InvalidAddress = 5, NotStarted = 6, Cancelled = 7
}

// The exports, one to one. Returned texts are the library's (the calling thread's buffer,
// valid until that thread's next send call): read them with AnsiText.Read, never free them.
public static class KestrolanNative {
    public const string Library = "kestrolan";
    // Winapi: __stdcall in a 32-bit Windows process (the library's convention there), the
    // platform's one C convention in a 64-bit process and on Linux.
    const CallingConvention C = CallingConvention.Winapi;

    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr RegistersSend(ScaleConfig[] scales, int scaleCount,
        RegisterElement[] registers, int registerCount, int showWindow, int closeTime);
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr RegistersSend2(ScaleConfig[] scales, int scaleCount,
        RegisterElement[] registers, int registerCount, int showWindow, int closeTime);
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr ItemsSend(ScaleConfig[] scales, int scaleCount,
        ItemRecord[] items, int itemCount, int showWindow, int closeTime);
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr ItemsSend2(ScaleConfig[] scales, int scaleCount,
        ExtendedItemRecord[] items, int itemCount, int showWindow, int closeTime);
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr MultiImageSendBytes(ScaleConfig[] scales, int scaleCount,
        byte[] data, int length, int showWindow, int closeTime);
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr DataSend();
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr DataSend2();
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr DataSend3(IntPtr prefix); // an AnsiText.PathPointer

    // socket: 0 before the first call, kept between calls; to cancel from another thread,
    // pass the same pinned int (IntPtr) to both. buffer: 130 bytes. listenAddress and
    // senderAddress are addresses of ANSI texts (AnsiText.Pointer), or 0.
    [DllImport(Library, CallingConvention = C)]
    public static extern int ReadRegister(IntPtr socket, byte[] buffer, long listenAddress,
        int port, long senderAddress, int connectSeconds, int readSeconds, IntPtr logPath);
    [DllImport(Library, CallingConvention = C)]
    public static extern int ReadRegisterEx(IntPtr socket, byte[] buffer, long listenAddress,
        int port, long senderAddress, int connectSeconds, int readSeconds, IntPtr logPath);
    [DllImport(Library, CallingConvention = C)]
    public static extern int CancelReadRegister(IntPtr socket, IntPtr logPath);

    // The library keeps the function pointer made from `callback` and calls it from its worker
    // threads, so the delegate must stay reachable (a field) for as long as it is set: a
    // collected delegate is a crash in the middle of a job. Prefer Kestrolan.JobEvents, which
    // keeps its own delegate for the life of the process.
    // The library calls it as it is called: __stdcall in a 32-bit Windows process.
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void EventCallback(IntPtr kestrolanEvent, IntPtr user);
    [DllImport(Library, CallingConvention = C)]
    public static extern void KestrolanSetEventCallback(EventCallback callback, IntPtr user);
    [DllImport(Library, CallingConvention = C)]
    public static extern int KestrolanCancel(); // 1: a running job was asked to stop
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr KestrolanLastReport(); // UTF-8 JSON, valid until the next job
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr KestrolanVersion();
    // The last report's scales as records: the count (it also takes this thread's copy), then
    // each by index (0, or -1 for an index out of range).
    [DllImport(Library, CallingConvention = C)]
    public static extern int KestrolanReportScaleCount();
    [DllImport(Library, CallingConvention = C)]
    public static extern int KestrolanReportScale(int index, out KestrolanScaleReport record);

    // As DataSend, DataSend2 and DataSend3, sending each scale only what its ledger lacks.
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr DataSync();
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr DataSync2();
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr DataSync3(IntPtr prefix); // an AnsiText.PathPointer

    // JSON findings (the calling thread's buffer until its next CheckItems or CheckItems2 call).
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr CheckItems(ItemRecord[] items, int count);
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr CheckItems2(ExtendedItemRecord[] items, int count);

    // 0 set, -1 unknown option, -2 value out of range; KestrolanGetOption: -1 for an unknown one.
    [DllImport(Library, CallingConvention = C)]
    public static extern int KestrolanSetOption(int option, long value);
    [DllImport(Library, CallingConvention = C)]
    public static extern long KestrolanGetOption(int option);

    // Configured work on named files (AnsiText.PathPointer paths); format: an ItemsFormat.
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr DataSendFiles(IntPtr iniPath, IntPtr itemsPath, int format);
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr DataSyncFiles(IntPtr iniPath, IntPtr itemsPath, int format);
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr DataSyncPlan(IntPtr iniPath, IntPtr itemsPath, int format);
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr CheckFiles(IntPtr iniPath, IntPtr itemsPath, int format);
}

// The options of later jobs (KestrolanSetOption).
public enum KestrolanOption {
    ConnectSeconds = 1, // time limit of one connection try, 1..60 (10)
    ConnectTries = 2,   // tries of a connection or reconnection, 1..20 (6)
    AnswerSeconds = 3,  // time limit of one register's answer, 1..60 (10)
    MaxWorkers = 4      // scales served at once, 0 = as many as the process can hold (0)
}

// The items file of the files-based calls.
public enum ItemsFormat {
    Items = 1,        // comma-separated, as kestrolanItems.txt (DataSend)
    ExtendedItems = 2 // as kestrolanItems2.txt (DataSend2)
}

// Texts in the library's code page, in unmanaged memory that lives until Dispose.
public sealed class AnsiText : IDisposable {
    readonly List<IntPtr> blocks = new List<IntPtr>();

    public IntPtr Pointer(string text) => Block(Encode(text ?? ""));

    IntPtr Block(byte[] bytes) {
        IntPtr p = Marshal.AllocHGlobal(bytes.Length + 1);
        blocks.Add(p);
        Marshal.Copy(bytes, 0, p, bytes.Length);
        Marshal.WriteByte(p, bytes.Length, 0);
        return p;
    }

    // A file's or folder's path, as the file system names it.
    public IntPtr PathPointer(string path) => Block(EncodePath(path ?? ""));

    public void Dispose() {
        foreach (IntPtr p in blocks) Marshal.FreeHGlobal(p);
        blocks.Clear();
    }

    static bool IsWindows => Environment.OSVersion.Platform == PlatformID.Win32NT;

    // Windows-1252 at 0x80 to 0x9F; the rest of the code page is Latin-1 (0x81, 0x8D, 0x8F,
    // 0x90 and 0x9D are unassigned).
    static readonly char[] High = {
        '\u20AC', '\0', '\u201A', '\u0192', '\u201E', '\u2026', '\u2020', '\u2021',
        '\u02C6', '\u2030', '\u0160', '\u2039', '\u0152', '\0', '\u017D', '\0',
        '\0', '\u2018', '\u2019', '\u201C', '\u201D', '\u2022', '\u2013', '\u2014',
        '\u02DC', '\u2122', '\u0161', '\u203A', '\u0153', '\0', '\u017E', '\u0178' };

    public static byte[] Encode(string text) {
        if (IsWindows) return WindowsAnsi.Encode(text);
        var bytes = new byte[text.Length];
        for (int i = 0; i < text.Length; ++i) {
            char c = text[i];
            int b = c < 0x80 || (c >= 0xA0 && c <= 0xFF) ? c : Array.IndexOf(High, c) + 0x80;
            if (b < 0x80 && c >= 0x80 || c == '\0')
                throw new ArgumentException("not in Windows-1252: U+" + ((int)c).ToString("X4"));
            bytes[i] = (byte)b;
        }
        return bytes;
    }

    // Windows opens files by their ANSI names, Linux by the bytes that Mono and .NET name them
    // with: UTF-8.
    public static byte[] EncodePath(string path) {
        if (IsWindows) return WindowsAnsi.Encode(path);
        if (path.IndexOf('\0') >= 0) throw new ArgumentException("a NUL in a path: " + path);
        return new UTF8Encoding(false, true).GetBytes(path);
    }

    public static string DecodePath(byte[] bytes) =>
        IsWindows ? WindowsAnsi.Decode(bytes) : Encoding.UTF8.GetString(bytes);

    public static string Decode(byte[] bytes) {
        if (IsWindows) return WindowsAnsi.Decode(bytes);
        var s = new StringBuilder(bytes.Length);
        foreach (byte b in bytes)
            s.Append(b >= 0x80 && b < 0xA0 && High[b - 0x80] != '\0' ? High[b - 0x80] : (char)b);
        return s.ToString();
    }

    // A NUL-terminated text that the library returned.
    public static string Read(IntPtr text) {
        if (text == IntPtr.Zero) return "";
        int n = 0;
        while (Marshal.ReadByte(text, n) != 0) ++n;
        var bytes = new byte[n];
        Marshal.Copy(text, bytes, 0, n);
        return Decode(bytes);
    }
}

// The process's ANSI code page on Windows, through the system's own conversion.
static class WindowsAnsi {
    [DllImport("kernel32.dll")]
    static extern int WideCharToMultiByte(uint codePage, uint flags,
        [MarshalAs(UnmanagedType.LPWStr)] string text, int length, byte[] bytes, int size,
        IntPtr defaultChar, out int usedDefault);
    [DllImport("kernel32.dll")]
    static extern int MultiByteToWideChar(uint codePage, uint flags, byte[] bytes, int length,
        [Out] char[] text, int size);
    const uint Ansi = 0, NoBestFit = 0x400;

    public static byte[] Encode(string text) {
        if (text.Length == 0) return new byte[0];
        int used;
        int n = WideCharToMultiByte(Ansi, NoBestFit, text, text.Length, null, 0, IntPtr.Zero,
                                    out used);
        var bytes = new byte[n];
        WideCharToMultiByte(Ansi, NoBestFit, text, text.Length, bytes, n, IntPtr.Zero, out used);
        if (used != 0) throw new ArgumentException("not in the ANSI code page: " + text);
        return bytes;
    }

    public static string Decode(byte[] bytes) {
        if (bytes.Length == 0) return "";
        int n = MultiByteToWideChar(Ansi, 0, bytes, bytes.Length, null, 0);
        var text = new char[n];
        MultiByteToWideChar(Ansi, 0, bytes, bytes.Length, text, n);
        return new string(text);
    }
}

public sealed class Scale {
    public int MasterAddress = 1;
    public string IpAddress = "";
    public int TxPort = 3001, RxPort = 3000;
    public string Model = "", Display = "", Sections = "", LogsPath = "";
    public int Group;
}

public sealed class Item {
    public uint ItemCode;
    public int SubCode = 1;
    public double Amount;
    public string Description = "", DateText = "", LongText = "";
    public int SingleDigit, FourDigits, ClosingDigit, ExtraNumber, ExtraNumber2;
}

public sealed class ExtendedItem {
    public char RegisterKind = 'M';
    public uint ItemCode;
    public int SubCode = 1;
    public double Amount, SecondAmount, ThirdAmount;
    public string Description = "", Description2 = "", DateText = "", SecondDateText = "",
                  ShortText = "", LongText = "";
    public int SingleDigit, FourDigits, TwoDigitsA, TwoDigitsB, TwoDigitsC, TwoDigitsD,
               TwoDigitsE, ClosingDigit;
}

// One event of a send job, copied out of the library's record.
public sealed class JobEvent {
    public JobEventKind Kind;
    public int ScaleIndex;    // -1 for job events
    public int MasterAddress;
    public string IpAddress;  // null for job events
    public long Done, Total;  // registers or image chunks accepted, and what the scale is to receive
    // ScaleFinished: the ScaleOutcome; JobFinished: 1 when the job was cancelled; Retry,
    // Reconnect, PassedOver: the communication library's answer.
    public int Code;
    public ScaleOutcome Outcome => (ScaleOutcome)Code;
}

// The safe wrapper: managed records in, the result text out (copied at once).
public static class Kestrolan {
    // A record laid out otherwise than the library's (a runtime that aligns a field its own way)
    // must never reach it: the first use of the wrapper says so instead.
    static Kestrolan() { KestrolanLayout.Check(); }

    // The one delegate that the library is ever given. A static field keeps it alive for the
    // life of the process, so a job that read it at its start never calls a collected delegate,
    // whatever handlers are added or removed meanwhile.
    static readonly KestrolanNative.EventCallback Dispatcher = Dispatch;
    static readonly object HandlersLock = new object();
    static volatile Action<JobEvent> handlers;
    static volatile EventHandler<JobEventArgs> eventHandlers;
    static int callsWaiting; // asynchronous calls that need JobStarted (under HandlersLock)
    static bool dispatcherSet;

    // Raised for every event of the send jobs that start after the first handler was added
    // (a job takes the library's callback at its start). Scale events come on the library's
    // worker threads, several at once; job events on the thread that called the send. A
    // handler should be short; it may call Cancel() but must not start a send (that would
    // wait for the running job forever). An exception it throws is written to standard error
    // and dropped: it must not unwind into the library, and the handlers after it still run.
    public static event Action<JobEvent> JobEvents {
        add { lock (HandlersLock) { handlers += value; UpdateDispatcher(); } }
        remove { lock (HandlersLock) { handlers -= value; UpdateDispatcher(); } }
    }

    // The same events as JobEvents, as the .NET event pattern has them (sender is null).
    public static event EventHandler<JobEventArgs> Events {
        add { lock (HandlersLock) { eventHandlers += value; UpdateDispatcher(); } }
        remove { lock (HandlersLock) { eventHandlers -= value; UpdateDispatcher(); } }
    }

    // Under HandlersLock: the library has the dispatcher exactly while someone listens.
    static void UpdateDispatcher() {
        bool wanted = handlers != null || eventHandlers != null || callsWaiting > 0;
        if (wanted == dispatcherSet) return;
        KestrolanNative.KestrolanSetEventCallback(wanted ? Dispatcher : null, IntPtr.Zero);
        dispatcherSet = wanted;
    }

    static void Dispatch(IntPtr record, IntPtr user) {
        try {
            var e = (KestrolanEvent)Marshal.PtrToStructure(record, typeof(KestrolanEvent));
            if (e.Kind == (int)JobEventKind.JobStarted || e.Kind == (int)JobEventKind.JobFinished)
                AsyncCall.OnJobEvent((JobEventKind)e.Kind);
            Action<JobEvent> h = handlers;
            EventHandler<JobEventArgs> eh = eventHandlers;
            if (h == null && eh == null) return;
            var job = new JobEvent { Kind = (JobEventKind)e.Kind, ScaleIndex = e.ScaleIndex,
                MasterAddress = e.MasterAddress,
                IpAddress = e.IpAddress == IntPtr.Zero ? null : AnsiText.Read(e.IpAddress),
                Done = e.Done, Total = e.Total, Code = e.Code };
            // Each handler on its own: one that throws does not keep the event from the rest.
            if (h != null)
                foreach (Delegate d in h.GetInvocationList()) {
                    try { ((Action<JobEvent>)d)(job); } catch (Exception x) { Dropped(x); }
                }
            if (eh != null) {
                var args = new JobEventArgs(job);
                foreach (Delegate d in eh.GetInvocationList()) {
                    try { ((EventHandler<JobEventArgs>)d)(null, args); } catch (Exception x) { Dropped(x); }
                }
            }
        } catch (Exception x) {
            Dropped(x);
        }
    }

    static void Dropped(Exception x) {
        try { Console.Error.WriteLine("Kestrolan event handler: " + x); } catch (Exception) {}
    }

    // One asynchronous call: its token cancels its own job only. The job's JobStarted comes on
    // the thread that made the call, so that thread's call is marked running there; a cancel
    // asked for before it ran reaches the job at its start, one asked for after it ended
    // reaches nothing (and never another thread's job).
    sealed class AsyncCall {
        [ThreadStatic] static AsyncCall current;
        bool running, finished, cancelAsked;

        public static void OnJobEvent(JobEventKind kind) {
            AsyncCall call = current;
            if (call == null) return;
            lock (call) {
                if (kind == JobEventKind.JobStarted && !call.finished) {
                    call.running = true;
                    if (call.cancelAsked) KestrolanNative.KestrolanCancel();
                } else if (kind == JobEventKind.JobFinished) {
                    call.running = false;
                    call.finished = true;
                }
            }
        }

        public void Cancel() {
            lock (this) {
                cancelAsked = true;
                if (running) KestrolanNative.KestrolanCancel();
            }
        }

        // Runs the call on this thread with the token's cancel routed to its job.
        public static T Run<T>(Func<T> call, CancellationToken token) {
            var c = new AsyncCall();
            lock (HandlersLock) { ++callsWaiting; UpdateDispatcher(); }
            current = c;
            try {
                using (token.Register(c.Cancel)) return call();
            } finally {
                current = null;
                lock (HandlersLock) { --callsWaiting; UpdateDispatcher(); }
            }
        }
    }

    // Runs a send on a thread of its own; the token asks that send's job to stop (Cancel). A
    // cancelled job still sent part of what it had, so the task is not cancelled but completes
    // with the result and report, whose Cancelled is then true.
    static Task<R> RunAsync<R>(Func<string> send, CancellationToken token) where R : JobResult, new() {
        return Task.Factory.StartNew(() => AsyncCall.Run(() => {
            string text = send();
            R r = new R { Text = text };
            try { r.Report = JobReport.Parse(LastReport()); } catch (FormatException) {}
            return r;
        }, token), CancellationToken.None, TaskCreationOptions.LongRunning, TaskScheduler.Default);
    }

    public static Task<SyncResult> SyncAsync(string iniPath, string itemsPath,
        ItemsFormat format = ItemsFormat.Items, CancellationToken token = default(CancellationToken)) {
        return RunAsync<SyncResult>(() => DataSyncFiles(iniPath, itemsPath, format), token);
    }

    public static Task<JobResult> SendAsync(string iniPath, string itemsPath,
        ItemsFormat format = ItemsFormat.Items, CancellationToken token = default(CancellationToken)) {
        return RunAsync<JobResult>(() => DataSendFiles(iniPath, itemsPath, format), token);
    }

    public static Task<JobResult> RegistersSendAsync(Scale[] scales, string[] registers,
        bool sendLogs = false, CancellationToken token = default(CancellationToken)) {
        return RunAsync<JobResult>(() => RegistersSend(scales, registers, sendLogs), token);
    }

    public static Task<JobResult> ItemsSendAsync(Scale[] scales, Item[] items,
        CancellationToken token = default(CancellationToken)) {
        return RunAsync<JobResult>(() => ItemsSend(scales, items), token);
    }

    public static Task<JobResult> ItemsSend2Async(Scale[] scales, ExtendedItem[] items,
        CancellationToken token = default(CancellationToken)) {
        return RunAsync<JobResult>(() => ItemsSend2(scales, items), token);
    }

    // Asks the running send job to stop, from any thread (a JobEvents handler too); true when a
    // job was running. Its scales that did not get everything fail in its result text and are
    // "cancelled" in its report.
    public static bool Cancel() => KestrolanNative.KestrolanCancel() == 1;

    // The report of the last send job of the process, as the JSON text that docs/report.md
    // describes ("" before the first job): entry_point, start, end, seconds, result,
    // cancelled, then "scales" (index, master_address, address, outcome, total, accepted,
    // passed_over, retries, reconnections, last_code, seconds; bytes for images) and
    // "warnings". Report() gives it typed.
    public static string LastReport() => Utf8(KestrolanNative.KestrolanLastReport());

    // The last report's scales as the library's fixed records, in the job's order: the same
    // figures as Report().Scales without reading the JSON.
    public static KestrolanScaleReport[] ScaleRecords() {
        var records = new List<KestrolanScaleReport>();
        int count = KestrolanNative.KestrolanReportScaleCount();
        for (int i = 0; i < count; ++i) {
            KestrolanScaleReport record;
            if (KestrolanNative.KestrolanReportScale(i, out record) == 0) records.Add(record);
        }
        return records.ToArray();
    }

    // "major.minor.patch.build".
    public static string Version() => Utf8(KestrolanNative.KestrolanVersion());

    static string Utf8(IntPtr text) {
        if (text == IntPtr.Zero) return "";
        int n = 0;
        while (Marshal.ReadByte(text, n) != 0) ++n;
        var bytes = new byte[n];
        Marshal.Copy(text, bytes, 0, n);
        return Encoding.UTF8.GetString(bytes);
    }

    static ScaleConfig[] Scales(Scale[] scales, AnsiText t) {
        var a = new ScaleConfig[Math.Max(scales.Length, 1)];
        for (int i = 0; i < scales.Length; ++i) {
            Scale s = scales[i];
            a[i] = new ScaleConfig { MasterAddress = s.MasterAddress, IpAddress = t.Pointer(s.IpAddress),
                TxPort = s.TxPort, RxPort = s.RxPort, Model = t.Pointer(s.Model),
                Display = t.Pointer(s.Display), Sections = t.Pointer(s.Sections),
                Group = s.Group, LogsPath = t.PathPointer(s.LogsPath) };
        }
        return a;
    }

    // "OK", the failed scales' addresses joined by ";", or "No Wirex.dll".
    public static string RegistersSend(Scale[] scales, string[] registers, bool sendLogs = false,
                                       int showWindow = 0, int closeTime = 0) {
        using (var t = new AnsiText()) {
            var r = new RegisterElement[Math.Max(registers.Length, 1)];
            for (int i = 0; i < registers.Length; ++i) r[i].Text = t.Pointer(registers[i]);
            IntPtr result = sendLogs
                ? KestrolanNative.RegistersSend2(Scales(scales, t), scales.Length, r,
                                                 registers.Length, showWindow, closeTime)
                : KestrolanNative.RegistersSend(Scales(scales, t), scales.Length, r,
                                                registers.Length, showWindow, closeTime);
            return AnsiText.Read(result);
        }
    }

    static ItemRecord[] Records(Item[] items, AnsiText t) {
        var r = new ItemRecord[Math.Max(items.Length, 1)];
        for (int i = 0; i < items.Length; ++i) {
            Item x = items[i];
            r[i] = new ItemRecord { ItemCode = x.ItemCode, SubCode = x.SubCode,
                Amount = x.Amount, Description = t.Pointer(x.Description),
                SingleDigit = x.SingleDigit, FourDigits = x.FourDigits,
                DateText = t.Pointer(x.DateText), ClosingDigit = x.ClosingDigit,
                ExtraNumber = x.ExtraNumber, ExtraNumber2 = x.ExtraNumber2,
                LongText = t.Pointer(x.LongText) };
        }
        return r;
    }

    static ExtendedItemRecord[] Records(ExtendedItem[] items, AnsiText t) {
        var r = new ExtendedItemRecord[Math.Max(items.Length, 1)];
        for (int i = 0; i < items.Length; ++i) {
            ExtendedItem x = items[i];
            r[i] = new ExtendedItemRecord { RegisterKind = (byte)x.RegisterKind,
                ItemCode = x.ItemCode, SubCode = x.SubCode, Amount = x.Amount,
                Description = t.Pointer(x.Description), Description2 = t.Pointer(x.Description2),
                SingleDigit = x.SingleDigit, FourDigits = x.FourDigits,
                TwoDigitsA = x.TwoDigitsA, TwoDigitsB = x.TwoDigitsB, TwoDigitsC = x.TwoDigitsC,
                SecondAmount = x.SecondAmount, DateText = t.Pointer(x.DateText),
                SecondDateText = t.Pointer(x.SecondDateText), ThirdAmount = x.ThirdAmount,
                ShortText = t.Pointer(x.ShortText), TwoDigitsD = x.TwoDigitsD,
                TwoDigitsE = x.TwoDigitsE, ClosingDigit = x.ClosingDigit,
                LongText = t.Pointer(x.LongText) };
        }
        return r;
    }

    public static string ItemsSend(Scale[] scales, Item[] items, int showWindow = 0,
                                   int closeTime = 0) {
        using (var t = new AnsiText())
            return AnsiText.Read(KestrolanNative.ItemsSend(Scales(scales, t), scales.Length,
                Records(items, t), items.Length, showWindow, closeTime));
    }

    public static string ItemsSend2(Scale[] scales, ExtendedItem[] items, int showWindow = 0,
                                    int closeTime = 0) {
        using (var t = new AnsiText())
            return AnsiText.Read(KestrolanNative.ItemsSend2(Scales(scales, t), scales.Length,
                Records(items, t), items.Length, showWindow, closeTime));
    }

    // "{code}{result text}{bytes#bytes#...}". Each scale receives the data with the first two
    // bytes of every complete 130-byte block replaced by its two-digit MasterAddress.
    public static string ImageSend(Scale[] scales, byte[] data, int showWindow = 0,
                                   int closeTime = 0) {
        using (var t = new AnsiText()) {
            byte[] bytes = data.Length > 0 ? data : new byte[1];
            return AnsiText.Read(KestrolanNative.MultiImageSendBytes(Scales(scales, t),
                scales.Length, bytes, data.Length, showWindow, closeTime));
        }
    }

    public static string DataSync() => AnsiText.Read(KestrolanNative.DataSync());
    public static string DataSync2() => AnsiText.Read(KestrolanNative.DataSync2());
    public static string DataSync3(string prefix) {
        using (var t = new AnsiText()) return AnsiText.Read(KestrolanNative.DataSync3(t.PathPointer(prefix)));
    }

    // Configured work on named files, whatever the process's current folder.
    public static string DataSendFiles(string iniPath, string itemsPath, ItemsFormat format) {
        using (var t = new AnsiText())
            return AnsiText.Read(KestrolanNative.DataSendFiles(t.PathPointer(iniPath),
                                                               t.PathPointer(itemsPath), (int)format));
    }
    public static string DataSyncFiles(string iniPath, string itemsPath, ItemsFormat format) {
        using (var t = new AnsiText())
            return AnsiText.Read(KestrolanNative.DataSyncFiles(t.PathPointer(iniPath),
                                                               t.PathPointer(itemsPath), (int)format));
    }
    // What a sync of these files would send each scale now; connects nothing.
    public static SyncPlan SyncPlan(string iniPath, string itemsPath, ItemsFormat format) {
        using (var t = new AnsiText())
            return KestrolanInterop.SyncPlan.Parse(Utf8(KestrolanNative.DataSyncPlan(
                t.PathPointer(iniPath), t.PathPointer(itemsPath), (int)format)));
    }
    // The INI and the items file checked as a send would read them, with file lines.
    public static Findings CheckFiles(string iniPath, string itemsPath, ItemsFormat format) {
        using (var t = new AnsiText())
            return Findings.Parse(Utf8(KestrolanNative.CheckFiles(t.PathPointer(iniPath),
                                                                  t.PathPointer(itemsPath), (int)format)));
    }
    public static Findings CheckItems(Item[] items) {
        using (var t = new AnsiText())
            return Findings.Parse(Utf8(KestrolanNative.CheckItems(Records(items, t), items.Length)));
    }
    public static Findings CheckItems2(ExtendedItem[] items) {
        using (var t = new AnsiText())
            return Findings.Parse(Utf8(KestrolanNative.CheckItems2(Records(items, t), items.Length)));
    }

    // The report of the last job, typed; null before the first job.
    public static JobReport Report() => JobReport.Parse(LastReport());

    // Options of the jobs that start after the call. An unknown option throws
    // ArgumentException, a value out of range ArgumentOutOfRangeException (the option keeps
    // its value).
    public static void SetOption(KestrolanOption option, long value) {
        int r = KestrolanNative.KestrolanSetOption((int)option, value);
        if (r == -1) throw new ArgumentException("unknown option " + (int)option, "option");
        if (r == -2) throw new ArgumentOutOfRangeException("value", value, option + " out of range");
    }
    public static long GetOption(KestrolanOption option) => KestrolanNative.KestrolanGetOption((int)option);

    public static string DataSend() => AnsiText.Read(KestrolanNative.DataSend());
    public static string DataSend2() => AnsiText.Read(KestrolanNative.DataSend2());
    public static string DataSend3(string prefix) {
        using (var t = new AnsiText()) return AnsiText.Read(KestrolanNative.DataSend3(t.PathPointer(prefix)));
    }
}

} // namespace KestrolanInterop

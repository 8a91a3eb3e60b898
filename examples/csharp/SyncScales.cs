// SyncScales: checks a scales INI file and an items file, refuses them when the checker finds an
// error, syncs them to every scale with live progress, and prints each scale's part of the job
// report. Ctrl-C, or a service stop (SIGTERM on Linux), cancels the sync (the scales keep what
// they accepted and their ledgers record it; the next sync sends them the rest); a second one
// ends the program at once.
//
//   mono SyncScales.exe INI ITEMS [--extended]      (SyncScales.exe on Windows)
//
// Exit codes: 0 every scale has everything; 1 a scale failed or the sync was cancelled; 2 the
// files have errors (nothing was sent); 3 usage or no library. Built with the binding's two files:
//   mcs -out:SyncScales.exe Kestrolan.cs KestrolanReport.cs SyncScales.cs
// with libkestrolan.so (Kestrolan.dll) and the communication library beside the program. On
// Windows it runs as a 64-bit or a 32-bit process (mcs -platform:x86) with the Kestrolan.dll of
// the x64/ or the x86/ folder beside it. Mono hears SIGTERM only through Mono.Posix (Debian:
// libmono-posix4.0-cil); without it a service stop ends the program at once, as it would any
// Mono program.
using System;
using System.Threading;
using KestrolanInterop;

static class SyncScales {
    static int Main(string[] args) {
        if (args.Length < 2 || args.Length > 3 || (args.Length == 3 && args[2] != "--extended")) {
            Console.Error.WriteLine("usage: SyncScales INI ITEMS [--extended]");
            return 3;
        }
        string ini = args[0], items = args[1];
        var format = args.Length == 3 ? ItemsFormat.ExtendedItems : ItemsFormat.Items;
        try {
            Console.WriteLine("Kestrolan " + Kestrolan.Version());
        } catch (DllNotFoundException) {
            Console.Error.WriteLine("the Kestrolan library (Kestrolan.dll, libkestrolan.so on Linux) " +
                                    "is not beside the program");
            return 3;
        }

        Findings findings = Kestrolan.CheckFiles(ini, items, format);
        Console.WriteLine("check: {0} errors, {1} warnings", findings.Errors, findings.Warnings);
        foreach (Finding f in findings.Items)
            Console.WriteLine(f.Line.HasValue
                ? string.Format("  {0}, line {1}: {2}", Word(f.Severity), f.Line, f.Message)
                : string.Format("  {0}: {1}", Word(f.Severity), f.Message));
        if (findings.HasErrors) {
            Console.WriteLine("not sent: the files have errors");
            return 2;
        }

        // Not disposed: a Ctrl-Break handler may still be waiting on it as the program ends.
        var reported = new ManualResetEventSlim(false);
        using (var cancel = new CancellationTokenSource()) {
            // The console's handler runs on a thread of its own: the token cancels this
            // program's sync there, and the program goes on to print what the sync did.
            int interrupts = 0;
            Console.CancelKeyPress += (sender, e) => {
                if (Interlocked.Increment(ref interrupts) > 1) return; // ends the program
                Console.Error.WriteLine("cancelling (Ctrl-C again ends at once)");
                cancel.Cancel();
                // Ctrl-Break (a service stop on Windows) cannot be refused: the process ends
                // when this handler returns, so it waits until the sync's report is printed.
                if (e.SpecialKey == ConsoleSpecialKey.ControlBreak) reported.Wait();
                else e.Cancel = true;
            };
            bool stopHeard = OnServiceStop(() => {
                if (Interlocked.Increment(ref interrupts) > 1) Environment.Exit(143);
                Console.Error.WriteLine("service stop: cancelling (a second stop ends at once)");
                cancel.Cancel();
            });
            if (!stopHeard && Environment.OSVersion.Platform == PlatformID.Unix)
                Console.Error.WriteLine("no Mono.Posix: a service stop (SIGTERM) ends the " +
                                        "program at once");
            // On the library's worker threads, several at once: one line each, and return.
            EventHandler<JobEventArgs> progress = (sender, e) => {
                if (e.Kind == JobEventKind.Connected)
                    Console.WriteLine("scale {0:00} {1}: connected, {2} to send", e.MasterAddress,
                                      e.IpAddress, e.Total);
                else if (e.Kind == JobEventKind.Progress)
                    Console.WriteLine("scale {0:00} {1}: progress {2} of {3}", e.MasterAddress,
                                      e.IpAddress, e.Done, e.Total);
                else if (e.Kind == JobEventKind.Reconnect)
                    Console.WriteLine("scale {0:00} {1}: reconnecting", e.MasterAddress, e.IpAddress);
            };
            // A scale that is switched off answers no connection try at all: with the defaults
            // (10 s a try, 6 tries) the sync waits a minute before it can name it. Scales on a
            // shop's own network answer within a second, so 3 s and 2 tries name a silent scale
            // within about 6 s and still forgive one lost try.
            Kestrolan.SetOption(KestrolanOption.ConnectSeconds, 3);
            Kestrolan.SetOption(KestrolanOption.ConnectTries, 2);
            Kestrolan.Events += progress;
            SyncResult result = Kestrolan.SyncAsync(ini, items, format, cancel.Token).Result;
            Kestrolan.Events -= progress;

            Console.WriteLine("result: " + result.Text);
            if (result.Cancelled) Console.WriteLine("job cancelled");
            bool allOk = result.Ok && result.Report != null;
            if (result.Report != null)
                foreach (ScaleReport s in result.Report.Scales) {
                    Console.WriteLine("scale {0:00} {1} {2}, {3} of {4} accepted, sent {5}, unchanged {6}",
                        s.MasterAddress, s.Address, s.OutcomeText, s.Accepted, s.Total,
                        s.Sent ?? -1, s.Unchanged ?? -1);
                    if (s.LedgerNotSaved != null) Console.WriteLine("  ledger not saved: " + s.LedgerNotSaved);
                    allOk &= s.Outcome == ScaleOutcome.Ok && s.LedgerNotSaved == null;
                }
            reported.Set();
            return allOk ? 0 : 1;
        }
    }

    static string Word(Severity s) => s == Severity.Error ? "error" : "warning";

    // A service stop on Linux is SIGTERM, which ends a Mono program at once unless something
    // takes it. Mono.Posix's UnixSignal does, and is looked up at run time so that the program
    // builds from the binding's files alone. Windows has no SIGTERM: a console program run as
    // a service is stopped with Ctrl-Break or Ctrl-C, which CancelKeyPress hears (Ctrl-Break cannot be
    // refused, so its handler waits for the report). (On .NET 6
    // and later, PosixSignalRegistration.Create(PosixSignal.SIGTERM, ...) does the same.)
    static bool OnServiceStop(Action stop) {
        if (Environment.OSVersion.Platform != PlatformID.Unix) return false;
        const string assembly = ", Mono.Posix, Version=4.0.0.0, Culture=neutral, " +
                                "PublicKeyToken=0738eb9f132ed756";
        Type signal = Type.GetType("Mono.Unix.UnixSignal" + assembly);
        Type signum = Type.GetType("Mono.Unix.Native.Signum" + assembly);
        if (signal == null || signum == null) return false;
        // A WaitHandle that is set from the signal's arrival until its Reset.
        var term = (WaitHandle)Activator.CreateInstance(signal, Enum.Parse(signum, "SIGTERM"));
        var reset = signal.GetMethod("Reset", Type.EmptyTypes);
        new Thread(() => {
            for (;;) {
                term.WaitOne();
                reset.Invoke(term, null);
                stop();
            }
        }) { IsBackground = true, Name = "service stop" }.Start();
        return true;
    }
}

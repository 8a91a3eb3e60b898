// The host that bindings/host_check.py runs: it uses nothing but Kestrolan.cs.
using System;
using System.IO;
using System.Threading;
using KestrolanInterop;

static class BindingHost {
    static int Main(string[] args) {
        var scales = new Scale[2];
        for (int i = 0; i < 2; ++i)
            scales[i] = new Scale { MasterAddress = i + 1, IpAddress = args[3 * i],
                RxPort = int.Parse(args[3 * i + 1]), TxPort = int.Parse(args[3 * i + 2]),
                Group = 10 * (i + 1) };
        var longText = new System.Text.StringBuilder();
        for (int i = 0; i < 10; ++i) longText.Append("Curado 18 meses, ñ incluida. ");
        var image = new byte[260];
        for (int i = 0; i < image.Length; ++i) image[i] = (byte)(i % 256);

        Console.WriteLine("version=" + Kestrolan.Version());
        // Events of the registers send, counted by kind on the library's threads.
        var counts = new int[10];
        Action<JobEvent> count = e => Interlocked.Increment(ref counts[(int)e.Kind]);
        Kestrolan.JobEvents += count;
        Console.WriteLine("registers=" + Kestrolan.RegistersSend(scales,
            new[] { "X4..LONG TEXT", "L1LINE" }));
        Kestrolan.JobEvents -= count;
        File.WriteAllText("report.json", Kestrolan.LastReport());
        Console.WriteLine("records=" + string.Join(";", Array.ConvertAll(Kestrolan.ScaleRecords(),
            r => r.Address + "/" + r.OutcomeText + "/" + r.Accepted + "/" + r.Total + "/" + r.RxPort)));
        Console.WriteLine("events=" + string.Join(",", Array.ConvertAll(counts, c => c.ToString()), 1, 9));
        Console.WriteLine("items2=" + Kestrolan.ItemsSend2(scales, new[] { new ExtendedItem {
            RegisterKind = 'M', ItemCode = 2001, Description = "JAMÓN",
            LongText = longText.ToString() } }));
        Console.WriteLine("image=" + Kestrolan.ImageSend(scales, image));
        Console.WriteLine("datasend3=" + Kestrolan.DataSend3(
            Directory.GetCurrentDirectory() + Path.DirectorySeparatorChar));
        return 0;
    }
}

// A sync of 1 % changed prices to 64 simulated scales, in one run, against its paced ideal.
// The earlier sync that every scale confirmed is written beforehand, with the library's own
// planner and ledger writer (sending --items items to 64 scales at 5 ms each would take
// minutes); then 1 % of the prices change and DataSync sends only those. Prints the job's time
// against its paced ideal (the changed items x 5 ms, and with the 500 ms close pause; target
// at most 1.10 x), the peak memory that the job added per item per scale (target at most 40
// bytes), and, with --full-send, a full DataSend for comparison.
//
//   sync_send_bench [--scales 64] [--items 100000] [--full-send]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrolan.h"
#include "platform/platform.h"
#include "scale_farm.h"
#include "support/confirmed_ledgers.h"
#include "support/process_figures.h"

namespace {

constexpr double kPacingSeconds = 0.005; // the pause after every accepted register
constexpr double kCloseSeconds = 0.5;    // the pause before each worker closes its link

void WriteItems(int count, int changedEvery) {
    std::ofstream out("kestrolanItems.txt", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < count; ++i) {
        bool changed = changedEvery > 0 && i % changedEvery == 0;
        out << (100000 + i) << ",1," << (changed ? "9.99" : "1.25") << ",ITEM" << i
            << ",1,3,,0,0,0,\r\n";
    }
}

double Timed(const char* (*job)(), std::string* result) {
    auto start = std::chrono::steady_clock::now();
    *result = job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int scaleCount = 64, itemCount = 100000;
    bool fullSend = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--scales" && i + 1 < argc) scaleCount = std::atoi(argv[++i]);
        if (a == "--items" && i + 1 < argc) itemCount = std::atoi(argv[++i]);
        if (a == "--full-send") fullSend = true;
    }
    std::filesystem::path folder = std::filesystem::current_path() / "sync_send_bench_run";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);

    scalesim::FarmOptions options;
    options.journalDir = "journals";
    for (int i = 0; i < scaleCount; ++i) {
        scalesim::ScaleSpec s;
        s.address = "127.0.2." + std::to_string(i + 1);
        options.scales.push_back(s);
    }
    scalesim::ScaleFarm farm(options);
    std::string error;
    if (!farm.Start(&error)) {
        std::fprintf(stderr, "sync_send_bench: %s\n", error.c_str());
        return 1;
    }
    std::ofstream ini("kestrolanScales.ini", std::ios::binary | std::ios::trunc);
    ini << "[config]\r\nscales=" << scaleCount << "\r\n";
    for (int i = 0; i < scaleCount; ++i) {
        const scalesim::ScaleEndpoint& e = farm.Endpoints()[static_cast<size_t>(i)];
        char name[16];
        std::snprintf(name, sizeof name, "scale%02d", i + 1);
        ini << "[" << name << "]\r\nMasterAddress=" << (i % 100) << "\r\nIpAddress=" << e.address
            << "\r\nRxPort=" << e.rxPort << "\r\nTxPort=" << e.txPort << "\r\n";
    }
    ini.close();

    WriteItems(itemCount, 0);
    std::string fullResult = "(not run)", syncResult;
    double full = 0;
    if (fullSend) full = Timed(DataSend, &fullResult);
    if (!bench::WriteConfirmedLedgers("sync_send_bench")) return 1;
    const int changedEvery = 100; // 1 % of the items change
    WriteItems(itemCount, changedEvery);
    const int changed = (itemCount + changedEvery - 1) / changedEvery;

    bench::ResetPeakResident();
    const long baseKb = bench::StatusKilobytes("VmRSS:");
    const double sync = Timed(DataSync, &syncResult);
    const long peakKb = bench::StatusKilobytes("VmHWM:");
    farm.Stop();
    // The job's own time (from its start to its end, the workers and the ledgers' saves) and
    // the longest worker's, from its report: the rest of the call read the files and planned.
    const nlohmann::json report = nlohmann::json::parse(KestrolanLastReport(), nullptr, false);
    double jobSeconds = 0, longestWorker = 0;
    if (report.is_object()) {
        jobSeconds = report.value("seconds", 0.0);
        for (const nlohmann::json& scale : report["scales"])
            longestWorker = std::max(longestWorker, scale.value("seconds", 0.0));
    }

    const double ideal = changed * kPacingSeconds;
    const double perItem =
        double(peakKb - baseKb) * 1024.0 / (double(itemCount) * double(scaleCount));
    std::printf("sync_send_bench: %d scales x %d items, %d changed; DataSync %.3f s (%s) = %.3f x "
                "ideal (%d x 5 ms = %.3f s), %.3f x the ideal with the close pause (%.3f s; "
                "target <= 1.10)\n",
                scaleCount, itemCount, changed, sync, syncResult.c_str(), sync / ideal, changed,
                ideal, sync / (ideal + kCloseSeconds), ideal + kCloseSeconds);
    std::printf("sync_send_bench: before the job (files read, ledgers locked, %d scales planned) "
                "%.3f s; the job %.3f s, its longest worker %.3f s\n",
                scaleCount, sync - jobSeconds, jobSeconds, longestWorker);
    std::printf("sync_send_bench: the job added %.1f MB at its peak = %.1f bytes per item per "
                "scale (target <= 40)%s\n",
                double(peakKb - baseKb) / 1024.0, perItem,
                fullSend ? "" : "; a full DataSend was not run (--full-send)");
    // Heap that earlier steps freed may be taken again without growing the process, so the
    // process's whole peak (the simulated scales included) is the bound.
    std::printf("sync_send_bench: the process's whole peak %.1f MB = %.1f bytes per item per "
                "scale\n",
                double(peakKb) / 1024.0,
                double(peakKb) * 1024.0 / (double(itemCount) * double(scaleCount)));
    if (fullSend)
        std::printf("sync_send_bench: DataSend %.3f s (%s); the sync took %.4f of it\n", full,
                    fullResult.c_str(), sync / full);
    return syncResult == "OK" && (!fullSend || fullResult == "OK") ? 0 : 1;
}

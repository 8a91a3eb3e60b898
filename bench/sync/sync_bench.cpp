// What a sync costs before it sends anything: planning --scales scales against ledgers of
// --items items each, written by an earlier sync, with --changed percent of the prices new.
// Each scale's registers differ (its master address and group are in them), so each scale's
// entries are hashed from its own wire registers, as the job does; the scales are planned
// several at once, as the job plans them. Prints the planning time (target: under 0.3 s for
// 64 x 100,000 with 1 % changed) and the peak memory that planning added, per item per scale.
//
//   sync_bench [--items 100000] [--scales 64] [--changed 1] [--texts 0|1]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "encoding/extended_item_register.h"
#include "platform/platform.h"
#include "platform/utc_time.h"
#include "sync/ledger_file.h"
#include "sync/sync_plan.h"
#include "support/confirmed_ledgers.h"
#include "support/process_figures.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds of CPU that every thread of the process has used so far.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return bench::CpuSeconds(usage);
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

bool BuildTable(int count, bool texts, int changedPercent, bool changed, SyncTable* table) {
    const std::string longText = "PAN DE CENTENO CON SEMILLAS, HORNEADO CADA MANANA";
    std::vector<ExtendedItemRecord> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        ExtendedItemRecord& record = records[size_t(i)];
        record.registerKind = 'M';
        record.itemCode = uint32_t(i + 1);
        record.subCode = 1;
        record.amount = 1.0 + (i % 500) * 0.01;
        // Every hundredth item (for 1 %) costs a cent more in the new file.
        if (changed && i % (100 / changedPercent) == 0) record.amount += 0.01;
        record.description = "PAN INTEGRAL";
        record.dateText = "25/12/2024";
        record.longText = texts ? longText.c_str() : "";
    }
    return BuildSyncTable(records.data(), count, 1252, table);
}

} // namespace

int main(int argc, char** argv) {
    int itemCount = 100000, scaleCount = 64, changed = 1, texts = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--items")) itemCount = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--scales")) scaleCount = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--changed")) changed = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--texts")) texts = std::atoi(argv[i + 1]);
    }
    if (changed < 1 || changed > 100) changed = 1;
    const fs::path folder = fs::temp_directory_path() / "kestrolan_sync_bench";
    fs::remove_all(folder);
    fs::create_directories(folder);

    std::vector<std::string> addresses(static_cast<size_t>(scaleCount));
    std::vector<ScaleConfig> scales(static_cast<size_t>(scaleCount));
    for (int s = 0; s < scaleCount; ++s) {
        addresses[size_t(s)] = "127.0.1." + std::to_string(s + 1);
        ScaleConfig& scale = scales[size_t(s)];
        scale.MasterAddress = s % 100;
        scale.Group = s % 100;
        scale.IpAddress = addresses[size_t(s)].c_str();
        scale.RxPort = 3000;
        scale.TxPort = 3001;
    }
    auto plansFor = [&] {
        std::vector<ScaleSyncPlan> plans(static_cast<size_t>(scaleCount));
        for (int s = 0; s < scaleCount; ++s)
            plans[size_t(s)].ledgerPath = ledger::LedgerPath(folder.string(), scales[size_t(s)]);
        return plans;
    };

    // The earlier sync: every scale confirmed the old file.
    {
        SyncTable before;
        if (!BuildTable(itemCount, texts != 0, changed, false, &before)) return 1;
        std::vector<ScaleSyncPlan> plans = plansFor();
        PlanScaleSyncs(scales.data(), scaleCount, before, 1252, false, &plans);
        if (!bench::SaveAsConfirmed(scales.data(), before, 1252, plans, "sync_bench")) return 1;
    }
    const double ledgerMb = double(fs::file_size(plansFor()[0].ledgerPath)) / 1e6;

    SyncTable after;
    if (!BuildTable(itemCount, texts != 0, changed, true, &after)) return 1;
    std::vector<ScaleSyncPlan> plans = plansFor();
    bench::ResetPeakResident();
    const long baseKb = bench::StatusKilobytes("VmRSS:");
    const Clock::time_point start = Clock::now();
    const double cpuStart = CpuSeconds();
    const bool planned = PlanScaleSyncs(scales.data(), scaleCount, after, 1252, false, &plans);
    const double seconds = Seconds(start);
    const double cpu = CpuSeconds() - cpuStart;
    const long peakKb = bench::StatusKilobytes("VmHWM:");
    fs::remove_all(folder);

    size_t toSend = 0, stale = 0;
    bool right = planned;
    const size_t expected = size_t((itemCount + 100 / changed - 1) / (100 / changed));
    for (const ScaleSyncPlan& plan : plans) {
        toSend += plan.items.size();
        stale += plan.stale.size();
        right =
            right && plan.loadStatus == ledger::LoadStatus::Loaded && plan.items.size() == expected;
    }
    const double perItem =
        double(peakKb - baseKb) * 1024.0 / (double(itemCount) * double(scaleCount));
    std::printf("sync_bench: %d scales x %d items (%.1f MB per ledger), %d %% changed%s\n",
                scaleCount, itemCount, ledgerMb, changed, texts ? ", each with a long text" : "");
    std::printf("sync_bench: planning %.3f s (target < 0.3 s) on up to %u threads, %.3f s of CPU "
                "(%.0f ns per item per scale); peak memory added %.1f MB = %.1f bytes per item "
                "per scale (target <= 40); %zu items to send, %zu stale\n",
                seconds, std::max(1u, std::thread::hardware_concurrency()), cpu,
                cpu * 1e9 / (double(itemCount) * double(scaleCount)),
                double(peakKb - baseKb) / 1024.0, perItem, toSend, stale);
    // Heap that earlier steps freed may be taken again without growing the process, so the
    // process's whole peak is the bound.
    std::printf("sync_bench: the process's whole peak %.1f MB = %.1f bytes per item per scale\n",
                double(peakKb) / 1024.0,
                double(peakKb) * 1024.0 / (double(itemCount) * double(scaleCount)));
    if (!right) {
        std::fprintf(stderr, "sync_bench: the plans did not find exactly the changed items\n");
        return 1;
    }
    return 0;
}

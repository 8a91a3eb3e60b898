#include "jobs/sync.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoding/items_file.h"
#include "events/job_report.h"
#include "events/ledger_sink.h"
#include "jobs/job.h"
#include "jobs/ledger.h"
#include "jobs/sync_plan.h"
#include "platform/platform.h"

namespace {

// A scale's figures in the job's report: what it lacked before the sync, what of that its
// ledger now holds, what it already held, and what its ledger holds that the file no longer has.
void AddSyncFields(const ScaleSyncPlan& plan, const ScaleLedgerResult& result,
                   nlohmann::json& scale) {
    scale["ledger"] = ReportText(plan.ledgerPath);
    scale["to_send"] = plan.items.size();
    scale["sent"] = result.confirmed;
    scale["unchanged"] = plan.unchanged;
    scale["stale"] = plan.stale.size();
    if (plan.loadStatus == ledger::LoadStatus::Damaged)
        scale["ledger_damaged"] = ReportText(plan.loadMessage);
    // The sink writes the file only when it has something to record (or a damaged file to
    // replace); when that write failed, the next sync sends those items again.
    const bool due = result.confirmed > 0 || plan.loadStatus == ledger::LoadStatus::Damaged;
    if (due && !result.saved) scale["ledger_not_saved"] = ReportText(result.saveMessage);
}

// One job for all scales, each with its own list over the shared table, with the listeners of
// any register job and the ledgers'.
void SyncScales(const ScalesIni& ini, const char* iniPath, const SyncTable* table,
                int32_t itemCount, unsigned codePage, ResultText& result) {
    Job job(ini.scales.data(), ini.ScaleCount(), PayloadKind::Registers, result);
    std::vector<ScaleSyncPlan> plans;
    bool prepared = table != nullptr;
    if (prepared) {
        std::string folder = ledger::LedgerFolder(iniPath);
        // A folder that cannot be made only loses the records: every scale is then sent
        // everything again next time.
        platform::MakeFolder(folder.c_str());
        plans.resize(static_cast<size_t>(job.scaleCount));
        job.ownPayloads.reset(new (std::nothrow) ScalePayload[job.scaleCount]);
        prepared = job.ownPayloads != nullptr;
        for (int32_t i = 0; prepared && i < job.scaleCount; ++i) {
            const ScaleConfig& scale = job.scales[i];
            PlanScaleSync(scale, *table, codePage, ledger::LedgerPath(folder, scale), false,
                          &plans[i]);
            ScalePayload& payload = job.ownPayloads[i];
            payload.kind = PayloadKind::Registers;
            payload.slots = table->slots.data();
            payload.order = plans[i].order.data();
            payload.count = static_cast<int32_t>(plans[i].order.size());
        }
        job.unitTotal = static_cast<int32_t>(table->slots.size());
    }
    LedgerSink ledgers(plans, ledger::UtcSecondsNow());
    job.listeners = RegisterJobListeners(ini.showWindow, ini.closeTime, &ledgers);
    // Read at JobFinished, when every worker (and so every ledger's Finish) is done.
    job.report.addScaleFields = [&plans, &ledgers](int32_t scale, nlohmann::json& entry) {
        if (scale < 0 || static_cast<size_t>(scale) >= plans.size()) return;
        AddSyncFields(plans[scale], ledgers.Results()[scale], entry);
    };
    RunSendJob(job, itemCount, [prepared](Job&) { return prepared; });
}

} // namespace

// A configured job (RunConfiguredJob) that sends each scale what its ledger lacks.
void RunConfiguredSyncFiles(const ConfiguredFiles& files, ResultText& result) {
    RunConfiguredJob(files, result, [&](ConfiguredInput& input) {
        std::unique_ptr<SyncTable> table(new SyncTable);
        // One code page for building the registers and for hashing them per scale.
        const unsigned codePage = platform::AnsiCodePage();
        const bool built =
            files.source == ItemsSource::ItemsFile
                ? BuildSyncTable(input.Items(), input.count, table.get())
                : BuildSyncTable(input.ExtendedItems(), input.count, codePage, table.get());
        // The table holds copies; the records and their texts are not needed any more.
        const int32_t count = input.count;
        input.Release();
        SyncScales(input.ini, input.iniPath, built ? table.get() : nullptr, count, codePage,
                   result);
    });
}

void RunConfiguredSync(const char* prefix, ItemsSource source, ResultText& result) {
    RunConfiguredSyncFiles(FilesBelowPrefix(prefix, source), result);
}

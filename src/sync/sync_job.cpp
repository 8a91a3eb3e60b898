#include "sync/sync_job.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoding/items_file.h"
#include "events/job_report.h"
#include "jobs/job.h"
#include "platform/file_lock.h"
#include "platform/platform.h"
#include "platform/utc_time.h"
#include "sync/ledger_file.h"
#include "sync/ledger_sink.h"
#include "sync/sync_plan.h"

namespace {

// A scale's figures in the job's report: what it lacked before the sync, what of that its
// ledger now holds, what it already held, and what its ledger holds that the file no longer
// has. A scale whose worker did well fails all the same when its ledger could not be used or
// saved, and its outcome says which.
void AddSyncFields(const ScaleSyncPlan& plan, const ScaleLedgerResult& result,
                   nlohmann::json& scale) {
    scale["ledger"] = ReportText(plan.ledgerPath);
    scale["to_send"] = plan.toSend;
    scale["sent"] = result.Recorded();
    scale["unchanged"] = plan.unchanged;
    scale["stale"] = plan.stale.size();
    const bool workerOk = scale.value("outcome", "") == "ok";
    if (plan.loadStatus == ledger::LoadStatus::Damaged)
        scale["ledger_damaged"] = ReportText(plan.loadMessage);
    if (plan.loadStatus == ledger::LoadStatus::Unusable) {
        scale["ledger_unusable"] = ReportText(plan.loadMessage);
        if (workerOk) scale["outcome"] = "ledger_unusable";
    }
    // When that write failed, the next sync sends those items again.
    if (result.due && !result.saved) {
        scale["ledger_not_saved"] = ReportText(result.saveMessage);
        if (workerOk) scale["outcome"] = "ledger_not_saved";
    }
}

// The locks of a job's ledgers, each held from before its plan until the job has saved it, so
// that two syncs of one scale (two processes, or a host and the command line) run one after
// the other and the second plans from what the first saved. Taken in the order of their paths,
// one at a time, so that two syncs of overlapping sets of scales cannot wait for each other.
class LedgerLocks {
  public:
    // A scale whose lock cannot be had gets an Unusable plan with the reason.
    void LockAll(std::vector<ScaleSyncPlan>& plans) {
        std::vector<size_t> byPath(plans.size());
        for (size_t i = 0; i < byPath.size(); ++i)
            byPath[i] = i;
        std::sort(byPath.begin(), byPath.end(),
                  [&](size_t a, size_t b) { return plans[a].ledgerPath < plans[b].ledgerPath; });
        locks_.reserve(plans.size());
        const std::string* lockedPath = nullptr;
        std::string message;
        bool locked = false;
        for (size_t i : byPath) {
            // Scales of one address and ports share a ledger, and so its lock.
            if (!lockedPath || *lockedPath != plans[i].ledgerPath) {
                lockedPath = &plans[i].ledgerPath;
                locks_.emplace_back(new platform::FileLock);
                message.clear();
                locked = locks_.back()->Lock(ledger::LedgerLockPath(*lockedPath).c_str(), &message);
            }
            if (!locked) {
                plans[i].loadStatus = ledger::LoadStatus::Unusable;
                plans[i].loadMessage = message + "; nothing sent to this scale could be recorded, "
                                                 "so it is sent nothing";
            }
        }
    }

  private:
    std::vector<std::unique_ptr<platform::FileLock>> locks_;
};

// One job for all scales, each with its own list over the shared table, with the listeners of
// any register job and the ledgers'.
void SyncScales(const ScalesIni& ini, const char* iniPath, const SyncTable* table,
                int32_t itemCount, unsigned codePage, ResultText& result) {
    Job job(ini.scales.data(), ini.ScaleCount(), PayloadKind::Registers, result);
    std::vector<ScaleSyncPlan> plans;
    LedgerLocks locks;
    bool prepared = table != nullptr && job.scaleCount >= 1 && itemCount >= 1;
    if (prepared) {
        std::string folderProblem;
        const std::string folder = ledger::LedgerFolder(iniPath, &folderProblem);
        plans.resize(static_cast<size_t>(job.scaleCount));
        for (int32_t i = 0; i < job.scaleCount; ++i) {
            plans[i].ledgerPath = ledger::LedgerPath(folder, job.scales[i]);
            if (!folderProblem.empty()) RefuseLedger(&plans[i], folderProblem);
        }
        if (folderProblem.empty()) {
            // A folder that cannot be made leaves every ledger unusable, each scale with the
            // reason.
            platform::MakeFolder(folder.c_str());
            locks.LockAll(plans);
        }
        prepared = PlanScaleSyncs(job.scales, job.scaleCount, *table, codePage, false, &plans);
        job.ownPayloads.reset(new (std::nothrow) ScalePayload[job.scaleCount]);
        prepared = prepared && job.ownPayloads != nullptr;
        for (int32_t i = 0; prepared && i < job.scaleCount; ++i) {
            ScalePayload& payload = job.ownPayloads[i];
            payload.kind = PayloadKind::Registers;
            payload.slots = table->slots.data();
            payload.order = plans[i].order.data();
            payload.count = static_cast<int32_t>(plans[i].order.size());
        }
        job.unitTotal = static_cast<int32_t>(table->slots.size());
    }
    LedgerSink ledgers(plans, table, job.scales, codePage, platform::UtcSecondsNow(), result);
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

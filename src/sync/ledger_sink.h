// The ledgers of a sync's scales, kept up to date by the job's events: each accepted register
// is marked for its scale, and when a scale's worker ends, the items whose every register it
// accepted are recorded and its ledger is written (atomically, over what the file held). A
// scale that accepted nothing keeps its file as it was, so the next sync sends it everything
// it missed. A scale whose worker did well but whose ledger cannot be used or saved is named
// as failed in the result: what it was sent would otherwise be taken as held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/job_event.h"
#include "jobs/result_text.h"
#include "sync/sync_plan.h"

// What became of one scale's ledger.
struct ScaleLedgerResult {
    size_t confirmed = 0; // items whose every register the scale accepted
    bool due = false;     // the file was to be written
    bool saved = false;
    std::string saveMessage; // why the file could not be written

    // What the ledger now records of this sync: nothing when it could not be saved.
    size_t Recorded() const { return saved ? confirmed : 0; }
};

class LedgerSink final : public JobEventSink {
  public:
    // One plan per scale of the job, in its order, over `table` for the job's `scales` on
    // `codePage`; `now` is the time the records get; failed scales' addresses go to `result`.
    LedgerSink(std::vector<ScaleSyncPlan>& plans, const SyncTable* table, const ScaleConfig* scales,
               unsigned codePage, int64_t now, ResultText& result);
    void OnEvent(const JobEvent& event) override;
    const std::vector<ScaleLedgerResult>& Results() const { return results_; }

  private:
    void Finish(int32_t scale, const JobEvent& event);

    std::vector<ScaleSyncPlan>& plans_;
    const SyncTable* table_;
    const ScaleConfig* scales_;
    unsigned codePage_;
    // Per scale, per unit of its list: accepted. Each scale's flags are touched only on its
    // own worker's thread.
    std::vector<std::vector<bool>> accepted_;
    std::vector<ScaleLedgerResult> results_;
    int64_t now_;
    ResultText& result_;
};

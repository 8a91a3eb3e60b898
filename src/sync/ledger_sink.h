// The ledgers of a sync's scales, kept up to date by the job's events: each accepted register
// counts for its item, and when a scale's worker ends, the items whose every register it
// accepted are recorded and its ledger is written (atomically). A scale that accepted nothing
// keeps its file as it was, so the next sync sends it everything it missed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/job_event.h"
#include "sync/sync_plan.h"

// What became of one scale's ledger.
struct ScaleLedgerResult {
    size_t confirmed = 0; // items recorded as accepted
    bool saved = false;
    std::string saveMessage; // why the file could not be written
};

class LedgerSink final : public JobEventSink {
  public:
    // One plan per scale of the job, in its order; `now` is the time the records get.
    LedgerSink(std::vector<ScaleSyncPlan>& plans, int64_t now);
    void OnEvent(const JobEvent& event) override;
    const std::vector<ScaleLedgerResult>& Results() const { return results_; }

  private:
    void Finish(int32_t scale);

    std::vector<ScaleSyncPlan>& plans_;
    // Per scale, per item of its plan: registers accepted so far. Each scale's entries are
    // touched only on its own worker's thread.
    std::vector<std::vector<int32_t>> accepted_;
    std::vector<ScaleLedgerResult> results_;
    int64_t now_;
};

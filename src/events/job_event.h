// What a send job tells about itself while it runs: one event struct and the sink that takes
// it. Workers and the job skeleton emit; the progress window, the send log and the result text
// listen. Nothing here knows who listens, so the link layer can emit without knowing the grid,
// the window or the log.
#pragma once

#include <cstdint>

struct ScaleConfig;
struct ScaleOutcome;

enum class JobEventKind : int32_t {
    JobStarted = 1,
    Connecting = 2,    // the link is bound and the address is valid; the first connection try
    Connected = 3,     // `total` is what the scale is to receive
    Progress = 4,      // about every 50th accepted unit, always the first and the last
    Retry = 5,         // a unit refused (0 or -1) and sent again; `code` is the answer
    Reconnect = 6,     // the link was lost (`code`) and is made again on TxPort
    PassedOver = 7,    // a unit the scale rejected; `code` is the answer
    ScaleFinished = 8, // `outcome` holds the scale's whole record
    JobFinished = 9,
    // Internal kinds, beyond those a host will see.
    Accepted = 100,   // every accepted unit (`done` of `total`), for the per-register send log
    Closing = 101,    // the pause after the loop is over; the link is about to be closed
    TableReady = 102, // the job's table is built and its workers are about to start
};

struct JobEvent {
    int32_t size = sizeof(JobEvent); // grows only at the end
    JobEventKind kind = JobEventKind::JobStarted;
    int32_t scaleIndex = -1;               // index into the job's scales; -1 for job events
    const ScaleConfig* scale = nullptr;    // the scale's record; null for job events
    int64_t done = 0;                      // registers or chunks accepted so far
    int64_t total = 0;                     // registers or chunks the scale is to receive
    int32_t percent = 0;                   // 100 * done / total, for Progress
    int32_t code = 0;                      // the communication library's answer, where one goes
    const ScaleOutcome* outcome = nullptr; // ScaleFinished: the finished record
    int32_t unitIndex = -1;                // Accepted: the unit's index in the scale's list
};

// Takes events on the thread that emits them: the workers' for scale events, the job's own for
// job events. A sink keeps its work per event small; the workers wait for it.
class JobEventSink {
  public:
    virtual void OnEvent(const JobEvent& event) = 0;

  protected:
    ~JobEventSink() = default;
};

// Hands each event to every sink added, in the order they were added. Sinks are added before
// the workers start and are not changed while they run.
class JobEventFanOut final : public JobEventSink {
  public:
    static constexpr int kMaximumSinks = 8;
    // False when the list is full (the sink then hears nothing).
    bool Add(JobEventSink* sink) {
        if (!sink || count_ == kMaximumSinks) return false;
        sinks_[count_++] = sink;
        return true;
    }
    void OnEvent(const JobEvent& event) override {
        for (int i = 0; i < count_; ++i)
            sinks_[i]->OnEvent(event);
    }

  private:
    JobEventSink* sinks_[kMaximumSinks] = {};
    int count_ = 0;
};

// The host's event callback as a listener of a job. The process keeps one callback, set by
// the host at any time; each job takes a copy when it starts, so a change during a job counts
// from the next job on.
#pragma once

#include "events/job_event.h"
#include "kestrolan.h"

struct HostCallback {
    KestrolanEventCallback function = nullptr;
    void* user = nullptr;
};

// Replaces the process's callback (a null function removes it).
void SetHostCallback(HostCallback callback);
// The callback as it is now.
HostCallback CurrentHostCallback();

// Whether this thread is running the host's callback now (a worker's, or the thread of a send
// during its job's JobStarted or JobFinished).
bool InsideHostCallback();

// Hands the host-visible events of one job to the callback taken at construction, on the
// thread that emits them. What the callback throws is dropped; the worker goes on.
class HostEventSink final : public JobEventSink {
  public:
    explicit HostEventSink(HostCallback callback) : callback_(callback) {}
    bool Active() const { return callback_.function != nullptr; }
    void OnEvent(const JobEvent& event) override;

  private:
    HostCallback callback_;
};

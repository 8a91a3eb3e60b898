// What every exported function of a send job shares: the one job lock, the guard that keeps
// exceptions from the host, and the per-thread buffers that hand the host its texts.
#pragma once

#include <cstddef>

#include "jobs/job.h"
#include "platform/platform.h"

// Held by every exported send call from its start to its return, the wait for the user to
// close the window included, so that a second host thread's call waits and then runs. A
// thread may take it again.
platform::Lock& JobLock();

// Holds the job lock for its lifetime, except for a send that is refused on this thread
// (RefusedSendReason): that one must not wait for the running job, and runs no job of its own.
class JobLockGuard {
  public:
    JobLockGuard() : held_(RefusedSendReason() == nullptr) {
        if (held_) JobLock().Enter();
    }
    ~JobLockGuard() {
        if (held_) JobLock().Leave();
    }
    JobLockGuard(const JobLockGuard&) = delete;
    JobLockGuard& operator=(const JobLockGuard&) = delete;

  private:
    const bool held_;
};

// Runs `job` under the job lock; an exception ends it and is dropped, so that none reaches the
// host. The caller then returns whatever the job left in its own result.
template <typename Run> void GuardedJob(Run&& job) {
    JobLockGuard guard;
    try {
        job();
    } catch (...) {
    }
}

// The finished text copied into the calling thread's own result buffer, which the exported
// call returns: each host thread keeps reading its own job's result, whatever jobs other
// threads run after it. Valid until that thread's next send call.
const char* CallerResultText(const char* text);
// The same for the braced report of an image send.
const char* CallerImageReport(const char* report);

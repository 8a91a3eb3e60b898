#include "events/host_event_sink.h"

#include "events/scale_outcome.h"
#include "platform/platform.h"

namespace {

// Set from any host thread, read once per job: the lock keeps the function and its user
// pointer a pair.
platform::Lock& CallbackLock() {
    static platform::Lock lock;
    return lock;
}
HostCallback hostCallback;

// Callbacks running on this thread; a callback may run a send that is refused, never another
// job, so this is 0 or 1.
thread_local int callbackDepth = 0;

struct CallbackScope {
    CallbackScope() { ++callbackDepth; }
    ~CallbackScope() { --callbackDepth; }
};

} // namespace

bool InsideHostCallback() {
    return callbackDepth > 0;
}

void SetHostCallback(HostCallback callback) {
    if (!callback.function) callback.user = nullptr;
    platform::LockGuard guard(CallbackLock());
    hostCallback = callback;
}

HostCallback CurrentHostCallback() {
    platform::LockGuard guard(CallbackLock());
    return hostCallback;
}

void HostEventSink::OnEvent(const JobEvent& event) {
    if (!callback_.function) return;
    int32_t kind = static_cast<int32_t>(event.kind);
    if (kind < KESTROLAN_EVENT_JOB_STARTED || kind > KESTROLAN_EVENT_JOB_FINISHED) return;
    KestrolanEvent out = {};
    out.size = sizeof out;
    out.kind = kind;
    out.scaleIndex = event.scaleIndex;
    if (event.scale) {
        out.masterAddress = event.scale->MasterAddress;
        out.ipAddress = event.scale->IpAddress;
    }
    out.done = event.done;
    out.total = event.total;
    out.code = event.code;
    if (event.kind == JobEventKind::ScaleFinished && event.outcome)
        out.code = static_cast<int32_t>(event.outcome->result);
    try {
        CallbackScope inside;
        callback_.function(&out, callback_.user);
    } catch (...) {
        // A C++ host's exception must not unwind through the worker.
    }
}

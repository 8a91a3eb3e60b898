// Whether a worker is inside a call of the communication library, so that a cancelled job can
// go on without a worker that a scale keeps waiting there (a connection try that nobody
// answers, a register whose answer does not come): the library's calls have no way to be
// interrupted, so the worker is let go and finishes the call on its own.
#pragma once

#include <atomic>
#include <cstdint>

class CallWatch {
  public:
    // The worker, before and after each call. Leave is false when the job let the worker go
    // during the call: from then on it must touch nothing of the job.
    void Enter() { state_.store(kInCall, std::memory_order_release); }
    bool Leave() {
        uint8_t inCall = kInCall;
        return state_.compare_exchange_strong(inCall, kIdle, std::memory_order_acq_rel);
    }
    // The job: true when the worker was inside a call and is now let go.
    bool LetGo() {
        uint8_t inCall = kInCall;
        return state_.compare_exchange_strong(inCall, kLetGo, std::memory_order_acq_rel);
    }
    bool WasLetGo() const { return state_.load(std::memory_order_acquire) == kLetGo; }

  private:
    static constexpr uint8_t kIdle = 0, kInCall = 1, kLetGo = 2;
    std::atomic<uint8_t> state_{kIdle};
};

// Thrown on the worker's thread when a call returns after its job let it go: it carries what
// the worker needs to clean up (a connection the call made is closed by the worker).
struct WorkerLetGo {
    int madeConnection = 0; // the result of a ClientConnectEx2 that returned after the let-go
};

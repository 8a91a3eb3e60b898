// Locks, one-time setup and sleeping for the stand-in communication library. On Windows they go
// straight to the system: the threads runtime that the DLL links statically gives each thread
// that uses one of its primitives a handle, an event and two semaphores, and frees them when the
// thread ends only if the DLL is still loaded then. Hosts load the library in a worker thread
// and unload it before the thread ends, so none of the library's code may go through it.
// Elsewhere the standard primitives do.
#pragma once

#if defined(_WIN32)
// Before windows.h, so that a later socket header does not clash with the old one it pulls in.
#include <winsock2.h>
#include <windows.h>
#else
#include <chrono>
#include <mutex>
#include <thread>
#endif

namespace wirexsync {

#if defined(_WIN32)

// Constant-initialised, so that a namespace-scope lock needs no start-up code.
class Mutex {
  public:
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock() { AcquireSRWLockExclusive(&lock_); }
    void Unlock() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class Once {
  public:
    constexpr Once() = default;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;
    // Runs `f` the first time only; the others wait until it has returned.
    template <typename F> void Run(F f) { InitOnceExecuteOnce(&once_, &Call<F>, &f, nullptr); }

  private:
    template <typename F> static BOOL CALLBACK Call(PINIT_ONCE, PVOID f, PVOID*) {
        (*static_cast<F*>(f))();
        return TRUE;
    }
    INIT_ONCE once_ = INIT_ONCE_STATIC_INIT;
};

inline void Sleep(int milliseconds) {
    ::Sleep(milliseconds > 0 ? milliseconds : 0);
}

#else

class Mutex {
  public:
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

  private:
    std::mutex lock_;
};

class Once {
  public:
    constexpr Once() = default;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;
    template <typename F> void Run(F f) { std::call_once(once_, f); }

  private:
    std::once_flag once_;
};

inline void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

#endif

class Guard {
  public:
    explicit Guard(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~Guard() { mutex_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    Mutex& mutex_;
};

} // namespace wirexsync

// 32-bit Windows DLLs only (linked with --wrap=pthread_once, see kestrolan_runtime_once): the
// one-time calls of the runtime linked into the DLL. The x86 unwinder registers the DLL's frame
// tables through pthread_once, and the threads runtime gives the calling thread a record for
// that (a thread handle and an event), which it frees only when the thread ends while the DLL is
// still loaded. A host thread that loads the DLL, uses it and unloads it before it ends (as the
// library's workers do with the communication library) left both handles open for good, one
// pair per unload. This once goes straight to the system and gives no thread a record.
#if defined(_WIN32) && !defined(_WIN64)

#include <windows.h>

namespace {
constexpr LONG kNotRun = 0; // PTHREAD_ONCE_INIT
constexpr LONG kRunning = 1;
constexpr LONG kDone = 2;
} // namespace

extern "C" int __wrap_pthread_once(volatile LONG* once, void (*routine)(void)) {
    if (InterlockedCompareExchange(once, kNotRun, kNotRun) == kDone) return 0;
    if (InterlockedCompareExchange(once, kRunning, kNotRun) == kNotRun) {
        routine();
        InterlockedExchange(once, kDone);
        return 0;
    }
    // Another thread runs it: the others wait until it has returned, as pthread_once's do.
    while (InterlockedCompareExchange(once, kNotRun, kNotRun) != kDone)
        SwitchToThread();
    return 0;
}

#endif

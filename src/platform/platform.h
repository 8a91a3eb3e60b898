// The only place that knows which operating system the library runs on. Windows calls the
// real system functions; POSIX has small code of its own with the same observable behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// --- threads and the lock -------------------------------------------------------------------

using ThreadRoutine = unsigned long (*)(void* argument);
struct Thread; // opaque

// Starts a thread; null when it could not be started. A stackBytes of 0 takes the system's
// default size; otherwise the stack is at least that large (rounded up as the system needs, and
// the default size when that size cannot hold the thread's own storage).
Thread* StartThread(ThreadRoutine routine, void* argument, size_t stackBytes = 0);
// Waits without time limit until every thread of the list has ended (any number of them),
// then releases the handles.
void JoinThreads(Thread** threads, int count);
void JoinThread(Thread* thread);
// Waits up to `milliseconds` for the thread to end: true when it has (its handle is then
// released, as by JoinThread), false when it still runs (the handle stays the caller's).
bool JoinThreadWithin(Thread* thread, unsigned milliseconds);
// For a thread whose routine is returning (it said so, and touches nothing more of its caller):
// releases its handle without waiting for the system to end it where that can take long
// (Windows), joins it elsewhere.
void ReleaseEndingThread(Thread* thread);
// For a thread that runs on and that nobody waits for: true when its handle is released now and
// nothing more is owed to it (a thread on a stack of the system's); false when it must still be
// joined once it has ended, so that its stack can be given back (a slot of ThreadStacks).
bool ReleaseRunningThread(Thread* thread);

// Stacks for many threads, reserved in one piece with a guard page below each. The system makes
// every thread's own stack one at a time under a lock of its own, which for ten thousand workers
// is most of their start-up; threads on a reserved block start in parallel. Null when the block
// could not be reserved, or where the system's stacks cost nothing to make (Windows): threads
// then take the system's stacks.
struct ThreadStacks; // opaque
ThreadStacks* ReserveThreadStacks(int32_t count, size_t stackBytes);
// Starts a thread on stack `slot` of the block (each slot once, from any thread); null when it
// could not be started. Where the slot cannot hold the thread (its static thread-local storage
// goes on its stack too, and a host's may be larger) it and every later one of the block start
// on stacks of the system's (StartThread's).
Thread* StartThreadOnStack(ThreadStacks* stacks, int32_t slot, ThreadRoutine routine,
                           void* argument);
// Gives the block back. Every thread started on it must have been joined.
void ReleaseThreadStacks(ThreadStacks* stacks);

// A critical section: the thread that holds it may enter it again (and leaves it as often).
class Lock {
  public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void Enter();
    void Leave();

  private:
    alignas(8) unsigned char storage_[64];
};

class LockGuard {
  public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.Enter(); }
    ~LockGuard() { lock_.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Lock& lock_;
};

// A gate that threads wait at until it is opened, once for good (a manual-reset event).
class Gate {
  public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    void Open();
    void Wait();

  private:
    alignas(8) unsigned char storage_[160];
};

void SleepMilliseconds(unsigned milliseconds);

// --- what the process may still hold ------------------------------------------------------

// How many more files and sockets the process may open now: its limit less those it has open.
// -1 when the system sets no such limit worth counting (Windows: sockets and files have no
// small per-process limit there; threads and memory are what runs out, and a thread that
// cannot be started says so).
int64_t DescriptorRoom();

// Grows the process's table of descriptors to hold `count` more than are open now (never beyond
// the limit) and leaves nothing open. Workers that open their sockets at once would otherwise
// meet the growth of the table one step after another, and on Linux each step of a process with
// threads waits until every core has passed a quiescent point: a thousand scales took tens of
// milliseconds to connect on loopback. Nothing to do on Windows.
void ReserveDescriptors(int64_t count);

// --- run-time loading -----------------------------------------------------------------------

using Module = void*;
// Loads a library by its Windows file name ("Wirex.dll"). Windows searches as LoadLibraryA
// does (the program's folder first) and then tries the folder of the module that holds this
// code. POSIX loads lib<name>.so in lower case ("libwirex.so") from the folder of the object
// that holds this code (the link's folder, then the real file's), then the program's folder,
// then the system's search path.
// When it finds none and whyNot is given, *whyNot is the system's reason (dlerror's text, or
// the message of GetLastError's code); a file that is there but cannot be loaded gives its own
// reason rather than that of a later folder that has no such file.
Module LoadModule(const char* windowsName, std::string* whyNot = nullptr);
// Null when the module lacks the function; then *whyNot, when given, is the system's reason.
void* FindFunction(Module module, const char* name, std::string* whyNot = nullptr);
// The file name LoadModule looks for: "Wirex.dll" on Windows, "libwirex.so" on POSIX.
std::string ModuleFileName(const char* windowsName);
// The file a loaded module came from; "" when the system does not say.
std::string ModulePath(Module module);
// The folders LoadModule looks in, in its order and without a trailing separator: its own
// tries, then those of the system's loader in the loader's documented order (a description of
// where the loader looks, not a record of what it did).
std::vector<std::string> ModuleSearchFolders();
// (Not named FreeModule: windows.h defines that name as a macro.)
void UnloadModule(Module module);
// Keeps the module that holds this code loaded for the rest of the process, whatever the host
// unloads: threads of this code that are still on their way back from another module (a job
// let them go) must find it there.
void KeepThisModuleLoaded();
// The handle of an already loaded module by name ("Kestrolan.dll"), null when none. POSIX has
// no separate resource module and answers a non-null token for the library itself.
Module ModuleByName(const char* windowsName);

// --- profile (INI) files --------------------------------------------------------------------

// Same rules as GetPrivateProfileIntA / GetPrivateProfileStringA.
int ProfileInt(const char* section, const char* key, int defaultValue, const char* path);
// Returns the number of characters copied into buffer (NUL not counted).
unsigned ProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                       unsigned size, const char* path);

// One profile file for a run of lookups within one call, answering as the two functions above.
// POSIX reads and indexes the file once, when the object is made, so a file of many sections
// costs one read; Windows asks the system for every lookup.
class Profile {
  public:
    explicit Profile(const char* path);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    int Int(const char* section, const char* key, int defaultValue) const;
    unsigned String(const char* section, const char* key, const char* defaultValue, char* buffer,
                    unsigned size) const;

  private:
    struct File;
    File* file_;
};

// --- code page and thread locale ------------------------------------------------------------

unsigned AnsiCodePage();
uint32_t ThreadLocale();
void SetThreadLocale(uint32_t locale);
// POSIX only: what a test sets in place of the system's settings (Windows ignores them; there
// the code page and default locale come from the environment Wine or Windows runs with).
void SetAnsiCodePageForTest(unsigned codePage);
void SetDefaultThreadLocaleForTest(uint32_t locale);

// --- clocks ---------------------------------------------------------------------------------

struct DateTime {
    int year, month, day, hour, minute, second, millisecond;
};
DateTime UtcNow();
DateTime LocalNow();
int64_t PerformanceFrequency();
int64_t PerformanceCounter();

// Multimedia timer resolution: the supported period range in milliseconds. Raising it holds
// for the whole process on Windows, for the calling thread elsewhere (its timer slack).
bool TimerPeriodRange(unsigned* minimum, unsigned* maximum);
void BeginTimerPeriod(unsigned period);
void EndTimerPeriod(unsigned period);

// --- files --------------------------------------------------------------------------------

// Puts the file `from` in the place of `to`, replacing `to` when it exists, in one step: a
// reader sees the old file or the new one, never a part of either. False when it could not.
// (Not named ReplaceFile: windows.h defines that name as a macro.)
bool RenameReplacing(const char* from, const char* to);
// Makes the folder `path` (its parent must exist). True when it exists afterwards, also when it
// was there already.
bool MakeFolder(const char* path);

// --- sockets and paths ----------------------------------------------------------------------

// Closes a socket that the communication library opened.
void CloseSocket(intptr_t socket);

constexpr char kPathSeparator =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif

} // namespace platform

// POSIX side of the platform layer: small stand-ins with the behaviour the library expects of
// the Windows functions (the profile reader lives in profile_posix.cpp).
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/prctl.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace platform {

struct Thread {
    pthread_t id;
    bool onReservedStack = false; // its stack is a slot of a ThreadStacks block
};

namespace {
struct ThreadStart {
    ThreadRoutine routine;
    void* argument;
};

void* ThreadTrampoline(void* parameter) {
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    start.routine(start.argument);
    return nullptr;
}
} // namespace

namespace {
// Starts the thread with `attributes` (which it destroys); null when it could not be started,
// with the system's reason in `*error` (EINVAL: the stack cannot hold the thread).
Thread* StartWith(pthread_attr_t& attributes, ThreadRoutine routine, void* argument,
                  int* error = nullptr) {
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    auto* thread = new (std::nothrow) Thread{};
    int result = start && thread ? pthread_create(&thread->id, &attributes, ThreadTrampoline, start)
                                 : ENOMEM;
    pthread_attr_destroy(&attributes);
    if (error) *error = result;
    bool started = result == 0;
    if (!started) {
        delete start;
        delete thread;
        return nullptr;
    }
    return thread;
}
} // namespace

Thread* StartThread(ThreadRoutine routine, void* argument, size_t stackBytes) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackBytes == 0) return StartWith(attributes, routine, argument);
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stackBytes < minimum ? minimum : stackBytes;
    pthread_attr_setstacksize(&attributes, size);
    int error = 0;
    if (Thread* thread = StartWith(attributes, routine, argument, &error)) return thread;
    // The system puts a thread's static thread-local storage on its stack and does not count it
    // in the size: a host with more of it than `size` gets its threads only with the default
    // stack, which is larger.
    if (error != EINVAL) return nullptr;
    pthread_attr_init(&attributes);
    return StartWith(attributes, routine, argument);
}

struct ThreadStacks {
    char* base = nullptr;
    size_t mappedBytes = 0;
    size_t slotBytes = 0; // the guard page and the stack above it
    size_t pageBytes = 0;
    size_t stackBytes = 0; // as asked, for threads on the system's own stacks
    int32_t count = 0;
    // Cleared once a thread would not start on the block: the system puts a thread's static
    // thread-local storage on its stack, and a host's (or a checker's) can be larger than a
    // slot. The system's own stacks are made that much larger.
    std::atomic<bool> usable{true};
};

namespace {
// Linux 6.13 and later mark guard pages without splitting the mapping, under a shared lock of
// the address space, so that the starters do not queue for it; older systems refuse the advice
// and the page is protected instead.
constexpr int kAdviseGuardInstall = 102; // MADV_GUARD_INSTALL
std::atomic<bool> guardAdviceRefused{false};

bool InstallGuardPage(char* page, size_t bytes) {
    if (!guardAdviceRefused.load(std::memory_order_relaxed)) {
        if (madvise(page, bytes, kAdviseGuardInstall) == 0) return true;
        guardAdviceRefused.store(true, std::memory_order_relaxed);
    }
    return mprotect(page, bytes, PROT_NONE) == 0;
}
} // namespace

ThreadStacks* ReserveThreadStacks(int32_t count, size_t stackBytes) {
#if defined(__SANITIZE_THREAD__)
    // The thread checker keeps almost a megabyte of its own on every thread's stack.
    return nullptr;
#endif
    if (count < 1) return nullptr;
    long page = sysconf(_SC_PAGESIZE);
    size_t pageBytes = page > 0 ? static_cast<size_t>(page) : 4096;
    size_t stack = std::max(stackBytes, static_cast<size_t>(PTHREAD_STACK_MIN));
    stack = (stack + pageBytes - 1) / pageBytes * pageBytes;
    size_t slot = stack + pageBytes;
    if (static_cast<size_t>(count) > SIZE_MAX / slot) return nullptr;
    auto* stacks = new (std::nothrow) ThreadStacks{};
    if (!stacks) return nullptr;
    stacks->mappedBytes = slot * static_cast<size_t>(count);
    // Reserved, not committed: a thread's pages are taken as its stack reaches them.
    void* base = mmap(nullptr, stacks->mappedBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) {
        delete stacks;
        return nullptr;
    }
    stacks->base = static_cast<char*>(base);
    stacks->slotBytes = slot;
    stacks->pageBytes = pageBytes;
    stacks->stackBytes = stackBytes;
    stacks->count = count;
    return stacks;
}

Thread* StartThreadOnStack(ThreadStacks* stacks, int32_t slot, ThreadRoutine routine,
                           void* argument) {
    if (!stacks || slot < 0 || slot >= stacks->count) return nullptr;
    if (!stacks->usable.load(std::memory_order_relaxed))
        return StartThread(routine, argument, stacks->stackBytes);
    char* low = stacks->base + static_cast<size_t>(slot) * stacks->slotBytes;
    // Without its guard page an overflow would run silently into the next thread's stack.
    if (!InstallGuardPage(low, stacks->pageBytes))
        return StartThread(routine, argument, stacks->stackBytes);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, low + stacks->pageBytes,
                          stacks->slotBytes - stacks->pageBytes);
    int error = 0;
    if (Thread* thread = StartWith(attributes, routine, argument, &error)) {
        thread->onReservedStack = true;
        return thread;
    }
    if (error != EINVAL) return nullptr;
    // The slot cannot hold the thread.
    stacks->usable.store(false, std::memory_order_relaxed);
    return StartThread(routine, argument, stacks->stackBytes);
}

void ReleaseThreadStacks(ThreadStacks* stacks) {
    if (!stacks) return;
    munmap(stacks->base, stacks->mappedBytes);
    delete stacks;
}

void JoinThreads(Thread** threads, int count) {
    for (int i = 0; i < count; ++i) {
        JoinThread(threads[i]);
        threads[i] = nullptr;
    }
}

void JoinThread(Thread* thread) {
    if (!thread) return;
    pthread_join(thread->id, nullptr);
    delete thread;
}

void ReleaseEndingThread(Thread* thread) {
    // Ending a thread costs nothing here, and its stack may be a reserved slot: join it.
    JoinThread(thread);
}

bool ReleaseRunningThread(Thread* thread) {
    if (!thread) return true;
    // A reserved stack must outlive the thread, which only a join can tell.
    if (thread->onReservedStack) return false;
    pthread_detach(thread->id);
    delete thread;
    return true;
}

bool JoinThreadWithin(Thread* thread, unsigned milliseconds) {
    if (!thread) return true;
    // The join's limit is a time of the realtime clock.
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    if (pthread_timedjoin_np(thread->id, nullptr, &until) != 0) return false;
    delete thread;
    return true;
}

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage");

// Recursive, as a Windows critical section is.
Lock::Lock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), &attributes);
    pthread_mutexattr_destroy(&attributes);
}
Lock::~Lock() {
    pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_));
}
void Lock::Enter() {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_));
}
void Lock::Leave() {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_));
}

#if defined(__linux__)
// A futex: opening wakes every waiter at once, where a condition variable would hand its mutex
// from one waiter to the next (ten thousand workers woke one after another in about half a
// second).
namespace {
std::atomic<int>& StateOf(unsigned char* storage) {
    return *reinterpret_cast<std::atomic<int>*>(storage);
}
long Futex(std::atomic<int>& word, int operation, int value) {
    return syscall(SYS_futex, reinterpret_cast<int*>(&word), operation, value, nullptr, nullptr, 0);
}
} // namespace
static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word");

Gate::Gate() {
    new (storage_) std::atomic<int>(0);
}
Gate::~Gate() = default;
void Gate::Open() {
    StateOf(storage_).store(1, std::memory_order_release);
    Futex(StateOf(storage_), FUTEX_WAKE_PRIVATE, INT_MAX);
}
void Gate::Wait() {
    std::atomic<int>& open = StateOf(storage_);
    while (open.load(std::memory_order_acquire) == 0)
        Futex(open, FUTEX_WAIT_PRIVATE, 0);
}
#else
namespace {
struct GateState {
    pthread_mutex_t lock;
    pthread_cond_t opened;
    bool open;
};
GateState& StateOf(unsigned char* storage) {
    return *reinterpret_cast<GateState*>(storage);
}
} // namespace
static_assert(sizeof(GateState) <= 160, "gate storage");

Gate::Gate() {
    GateState& state = StateOf(storage_);
    pthread_mutex_init(&state.lock, nullptr);
    pthread_cond_init(&state.opened, nullptr);
    state.open = false;
}
Gate::~Gate() {
    GateState& state = StateOf(storage_);
    pthread_cond_destroy(&state.opened);
    pthread_mutex_destroy(&state.lock);
}
void Gate::Open() {
    GateState& state = StateOf(storage_);
    pthread_mutex_lock(&state.lock);
    state.open = true;
    pthread_cond_broadcast(&state.opened);
    pthread_mutex_unlock(&state.lock);
}
void Gate::Wait() {
    GateState& state = StateOf(storage_);
    pthread_mutex_lock(&state.lock);
    while (!state.open)
        pthread_cond_wait(&state.opened, &state.lock);
    pthread_mutex_unlock(&state.lock);
}
#endif

void SleepMilliseconds(unsigned milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

namespace {
// The descriptors open now: the entries of /proc/self/fd less the one that reads them; without
// /proc, those below `limit` (at most 65,536 probed) that are valid. -1 when even the folder
// cannot be opened for want of a descriptor.
int64_t OpenDescriptors(rlim_t limit) {
    if (DIR* folder = opendir("/proc/self/fd")) {
        int64_t count = 0;
        while (dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') ++count;
        closedir(folder);
        return count > 0 ? count - 1 : 0;
    }
    if (errno == EMFILE || errno == ENFILE) return -1;
    const rlim_t probed = limit < 65536 ? limit : 65536;
    int64_t count = 0;
    for (rlim_t fd = 0; fd < probed; ++fd)
        if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
    return count;
}
} // namespace

int64_t DescriptorRoom() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    int64_t open = OpenDescriptors(limit.rlim_cur);
    if (open < 0) return 0;
    int64_t room = static_cast<int64_t>(limit.rlim_cur) - open;
    return room > 0 ? room : 0;
}

void ReserveDescriptors(int64_t count) {
    if (count < 1) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // New descriptors take the lowest free numbers, the probe's first: `count` more reach
    // about probe + count.
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return;
    int64_t highest = probe + count;
    if (limit.rlim_cur != RLIM_INFINITY && highest >= static_cast<int64_t>(limit.rlim_cur))
        highest = static_cast<int64_t>(limit.rlim_cur) - 1;
    if (highest > INT_MAX) highest = INT_MAX;
    // A descriptor that high makes the system grow the table once, here; closed at once.
    int far = fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (far >= 0) close(far);
    close(probe);
}

namespace {
// "Wirex.dll" -> "libwirex.so"
std::string SharedObjectName(const char* windowsName) {
    std::string base(windowsName);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    for (char& c : base)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "lib" + base + ".so";
}

// "/a/b/lib.so" -> "/a/b/"; empty when the path names no folder.
std::string FolderOf(const char* path) {
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    if (!slash) return std::string();
    return std::string(path, static_cast<size_t>(slash - path + 1));
}

std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
    return FolderOf(path);
}

// The folders of the object that holds this code (libkestrolan.so, or a program it is linked
// into): first the folder of the name it was loaded under, which for a symbolic link is the
// link's folder, then the folder of the real file when that differs. A host run by an
// interpreter (Python, Mono) has the interpreter as its program, so these come first.
std::vector<std::string> OwnFolders() {
    std::vector<std::string> folders;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&FolderOf), &info) || !info.dli_fname) return folders;
    std::string loaded = FolderOf(info.dli_fname);
    if (!loaded.empty()) folders.push_back(loaded);
    if (char* real = realpath(info.dli_fname, nullptr)) {
        std::string folder = FolderOf(real);
        std::free(real);
        if (!folder.empty() && (folders.empty() || folder != folders[0])) folders.push_back(folder);
    }
    return folders;
}

// The folders LoadModule tries itself, before the system's search: the library's own folders,
// then the program's, each once.
std::vector<std::string> FindOwnTries() {
    std::vector<std::string> folders = OwnFolders();
    std::string program = ProgramFolder();
    if (!program.empty()) folders.push_back(program);
    std::vector<std::string> tries;
    for (const std::string& folder : folders) {
        bool tried = false;
        for (const std::string& earlier : tries)
            tried |= earlier == folder;
        if (!tried) tries.push_back(folder);
    }
    return tries;
}

// Found once: neither folder changes while the process runs, and every worker of a job loads
// the communication library at the same moment, each through the loader's one lock.
const std::vector<std::string>& OwnTries() {
    static const std::vector<std::string> tries = FindOwnTries();
    return tries;
}

std::string LoaderError() {
    const char* text = dlerror();
    return text ? text : "";
}

// "/a/b/" -> "/a/b"; the root stays "/".
std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The system loader's own list for a dlopen called from this code: the run-time search path,
// LD_LIBRARY_PATH and its default folders, as it would walk them ($ORIGIN expanded). Libraries
// that ldconfig put in the loader's cache are found before the default folders; the loader
// names no folders for that step.
std::vector<std::string> LoaderFolders() {
    std::vector<std::string> folders;
    Dl_info info{};
    void* self = nullptr;
    if (dladdr(reinterpret_cast<void*>(&FolderOf), &info) && info.dli_fname)
        self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!self) self = dlopen(nullptr, RTLD_LAZY);
    if (!self) return folders;
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<unsigned char> storage(size.dls_size);
        auto* list = reinterpret_cast<Dl_serinfo*>(storage.data());
        *list = size;
        if (dlinfo(self, RTLD_DI_SERINFOSIZE, list) == 0 &&
            dlinfo(self, RTLD_DI_SERINFO, list) == 0)
            for (unsigned i = 0; i < list->dls_cnt; ++i)
                if (list->dls_serpath[i].dls_name)
                    folders.push_back(WithoutTrailingSlash(list->dls_serpath[i].dls_name));
    }
    dlclose(self);
    return folders;
}

int ownModuleToken;
} // namespace

std::string ModuleFileName(const char* windowsName) {
    return SharedObjectName(windowsName);
}

// The library's own folders, then the program's folder, then the system's search path
// (LD_LIBRARY_PATH, the library's run-time search path, the system folders).
Module LoadModule(const char* windowsName, std::string* whyNot) {
    std::string name = SharedObjectName(windowsName);
    std::string firstReason; // of a file that is there but would not load
    for (const std::string& folder : OwnTries()) {
        std::string local = folder + name;
        if (void* handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        std::string reason = LoaderError();
        if (firstReason.empty() && access(local.c_str(), F_OK) == 0) firstReason = reason;
    }
    if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    std::string reason = LoaderError();
    if (whyNot) *whyNot = firstReason.empty() ? reason : firstReason;
    return nullptr;
}

void* FindFunction(Module module, const char* name, std::string* whyNot) {
    if (!module) return nullptr;
    dlerror();
    void* entry = dlsym(module, name);
    if (!entry && whyNot) *whyNot = LoaderError();
    return entry;
}

std::string ModulePath(Module module) {
    link_map* map = nullptr;
    if (!module || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return "";
    return map->l_name;
}

// A folder the loader would look in again ($ORIGIN in the run-time search path is the library's
// own folder) is named once, where it is first looked in.
std::vector<std::string> ModuleSearchFolders() {
    std::vector<std::string> folders;
    auto add = [&](std::string folder) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    };
    for (const std::string& folder : OwnTries())
        add(WithoutTrailingSlash(folder));
    for (std::string& folder : LoaderFolders())
        add(std::move(folder));
    return folders;
}

void UnloadModule(Module module) {
    if (module) dlclose(module);
}

void KeepThisModuleLoaded() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&KeepThisModuleLoaded), &info) || !info.dli_fname) return;
    // A reference that is never given back, and a module that no dlclose can unload.
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

Module ModuleByName(const char*) {
    return &ownModuleToken;
}

namespace {
std::atomic<unsigned> ansiCodePage{1252};
std::atomic<uint32_t> defaultLocale{0x0409};
// Like a Windows thread, a new thread starts with the default locale, not its creator's.
thread_local uint32_t threadLocale = 0;
} // namespace

unsigned AnsiCodePage() {
    return ansiCodePage.load();
}

uint32_t ThreadLocale() {
    return threadLocale ? threadLocale : defaultLocale.load();
}

void SetThreadLocale(uint32_t locale) {
    threadLocale = locale;
}

void SetAnsiCodePageForTest(unsigned codePage) {
    ansiCodePage.store(codePage);
}

void SetDefaultThreadLocaleForTest(uint32_t locale) {
    defaultLocale.store(locale);
}

namespace {
DateTime FromTimespec(const timespec& now, bool local) {
    tm parts{};
    if (local)
        localtime_r(&now.tv_sec, &parts);
    else
        gmtime_r(&now.tv_sec, &parts);
    return DateTime{parts.tm_year + 1900,
                    parts.tm_mon + 1,
                    parts.tm_mday,
                    parts.tm_hour,
                    parts.tm_min,
                    parts.tm_sec,
                    static_cast<int>(now.tv_nsec / 1000000)};
}
} // namespace

DateTime UtcNow() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return FromTimespec(now, false);
}

DateTime LocalNow() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return FromTimespec(now, true);
}

int64_t PerformanceFrequency() {
    return 1000000000;
}

int64_t PerformanceCounter() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sleeps here are already as fine as the pacing needs; there is no period to raise.
bool TimerPeriodRange(unsigned* minimum, unsigned* maximum) {
    *minimum = 1;
    *maximum = 1000000;
    return true;
}

#if defined(__linux__)
namespace {
// A sleeping thread here wakes within its timer slack, 50 us late by default: over a job of
// 5 ms pauses that is 1 %. A raised resolution narrows the slack of the thread that asked.
constexpr unsigned long kRaisedTimerSlackNanoseconds = 1000;
thread_local long slackBeforeRaise = -1;
} // namespace

void BeginTimerPeriod(unsigned) {
    if (slackBeforeRaise >= 0) return;
    int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (slack < 0) return;
    if (prctl(PR_SET_TIMERSLACK, kRaisedTimerSlackNanoseconds, 0, 0, 0) == 0)
        slackBeforeRaise = slack;
}

void EndTimerPeriod(unsigned) {
    if (slackBeforeRaise < 0) return;
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slackBeforeRaise), 0, 0, 0);
    slackBeforeRaise = -1;
}
#else
void BeginTimerPeriod(unsigned) {}
void EndTimerPeriod(unsigned) {}
#endif

bool RenameReplacing(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

bool MakeFolder(const char* path) {
    if (mkdir(path, 0777) == 0) return true;
    struct stat info;
    return errno == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void CloseSocket(intptr_t socket) {
    close(static_cast<int>(socket));
}

} // namespace platform

// POSIX side of the platform layer: small stand-ins with the behaviour the library expects of
// the Windows functions (the profile reader lives in profile_posix.cpp).
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

Thread* StartThread(ThreadRoutine routine, void* argument, size_t stackBytes) {
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    auto* thread = new (std::nothrow) Thread{};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackBytes != 0) {
        const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        size_t size = stackBytes < minimum ? minimum : stackBytes;
        pthread_attr_setstacksize(&attributes, size);
    }
    bool started =
        start && thread && pthread_create(&thread->id, &attributes, ThreadTrampoline, start) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        delete start;
        delete thread;
        return nullptr;
    }
    return thread;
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

int ownModuleToken;
} // namespace

// The library's own folders, then the program's folder, then the system's search path
// (LD_LIBRARY_PATH, the library's run-time search path, the system folders).
Module LoadModule(const char* windowsName) {
    std::string name = SharedObjectName(windowsName);
    std::vector<std::string> folders = OwnFolders();
    std::string program = ProgramFolder();
    if (!program.empty()) folders.push_back(program);
    for (size_t i = 0; i < folders.size(); ++i) {
        bool tried = false;
        for (size_t j = 0; j < i; ++j)
            tried |= folders[j] == folders[i];
        if (tried) continue;
        std::string local = folders[i] + name;
        if (void* handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindFunction(Module module, const char* name) {
    if (!module) return nullptr;
    return dlsym(module, name);
}

void UnloadModule(Module module) {
    if (module) dlclose(module);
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

void BeginTimerPeriod(unsigned) {}
void EndTimerPeriod(unsigned) {}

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

// Windows side of the platform layer: the system functions themselves.
#include "platform/platform.h"

#include <string>

#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace platform {

struct Thread {
    HANDLE handle;
};

namespace {
struct ThreadStart {
    ThreadRoutine routine;
    void* argument;
};

DWORD WINAPI ThreadTrampoline(LPVOID parameter) {
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    return static_cast<DWORD>(start.routine(start.argument));
}
} // namespace

Thread* StartThread(ThreadRoutine routine, void* argument, size_t stackBytes) {
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (!start) return nullptr;
    // A reservation: the pages are committed only as the thread touches them.
    HANDLE handle = CreateThread(nullptr, stackBytes, ThreadTrampoline, start,
                                 stackBytes ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (!handle) {
        delete start;
        return nullptr;
    }
    return new Thread{handle};
}

void JoinThreads(Thread** threads, int count) {
    // One wait covers at most MAXIMUM_WAIT_OBJECTS handles: wait in groups of that size.
    HANDLE group[MAXIMUM_WAIT_OBJECTS];
    for (int first = 0; first < count; first += MAXIMUM_WAIT_OBJECTS) {
        int n = 0;
        for (int i = first; i < count && n < MAXIMUM_WAIT_OBJECTS; ++i)
            if (threads[i]) group[n++] = threads[i]->handle;
        if (n > 0) WaitForMultipleObjects(static_cast<DWORD>(n), group, TRUE, INFINITE);
    }
    for (int i = 0; i < count; ++i) {
        if (!threads[i]) continue;
        CloseHandle(threads[i]->handle);
        delete threads[i];
        threads[i] = nullptr;
    }
}

void JoinThread(Thread* thread) {
    if (!thread) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage");

Lock::Lock() {
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
Lock::~Lock() {
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void Lock::Enter() {
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void Lock::Leave() {
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

namespace {
HANDLE& EventOf(unsigned char* storage) {
    return *reinterpret_cast<HANDLE*>(storage);
}
} // namespace

// A manual-reset event: once set, every waiter passes, now and later.
Gate::Gate() {
    EventOf(storage_) = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}
Gate::~Gate() {
    if (EventOf(storage_)) CloseHandle(EventOf(storage_));
}
void Gate::Open() {
    if (EventOf(storage_)) SetEvent(EventOf(storage_));
}
// Without an event (none could be made) nobody waits: the gate only holds work back.
void Gate::Wait() {
    if (EventOf(storage_)) WaitForSingleObject(EventOf(storage_), INFINITE);
}

void SleepMilliseconds(unsigned milliseconds) {
    Sleep(milliseconds);
}

// Sockets are handles here, and a process may hold some sixteen million of them: the limits a
// job meets first are threads and memory, which a failed thread start reports.
int64_t DescriptorRoom() {
    return -1;
}

namespace {
// The folder of the module that holds this code (Kestrolan.dll, or a program it is linked
// into), with its trailing backslash; empty when it cannot be had.
std::string OwnFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&OwnFolder), &self))
        return std::string();
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::string();
    std::string folder(path, n);
    size_t slash = folder.find_last_of("\\/");
    if (slash == std::string::npos) return std::string();
    folder.erase(slash + 1);
    return folder;
}
} // namespace

// The system's own search (the program's folder first) as hosts have always had it; only when
// that finds nothing, the folder of this library, for hosts whose program lives elsewhere.
Module LoadModule(const char* windowsName) {
    if (HMODULE module = LoadLibraryA(windowsName)) return module;
    if (std::strpbrk(windowsName, "\\/:")) return nullptr;
    std::string folder = OwnFolder();
    if (folder.empty()) return nullptr;
    std::string path = folder + windowsName;
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* FindFunction(Module module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(Module module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

Module ModuleByName(const char* windowsName) {
    return GetModuleHandleA(windowsName);
}

int ProfileInt(const char* section, const char* key, int defaultValue, const char* path) {
    return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, path));
}

unsigned ProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                       unsigned size, const char* path) {
    return GetPrivateProfileStringA(section, key, defaultValue, buffer, size, path);
}

// The system keeps its own cache of profile files; the object only remembers the path.
struct Profile::File {
    bool hasPath;
    std::string path;
    const char* Path() const { return hasPath ? path.c_str() : nullptr; }
};

Profile::Profile(const char* path) : file_(new File{path != nullptr, path ? path : ""}) {}
Profile::~Profile() {
    delete file_;
}

int Profile::Int(const char* section, const char* key, int defaultValue) const {
    return ProfileInt(section, key, defaultValue, file_->Path());
}

unsigned Profile::String(const char* section, const char* key, const char* defaultValue,
                         char* buffer, unsigned size) const {
    return ProfileString(section, key, defaultValue, buffer, size, file_->Path());
}

unsigned AnsiCodePage() {
    return GetACP();
}
uint32_t ThreadLocale() {
    return GetThreadLocale();
}
void SetThreadLocale(uint32_t locale) {
    ::SetThreadLocale(locale);
}
void SetAnsiCodePageForTest(unsigned) {}
void SetDefaultThreadLocaleForTest(uint32_t) {}

namespace {
DateTime FromSystemTime(const SYSTEMTIME& t) {
    return DateTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}
} // namespace

DateTime UtcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return FromSystemTime(t);
}

DateTime LocalNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return FromSystemTime(t);
}

int64_t PerformanceFrequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

int64_t PerformanceCounter() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

bool TimerPeriodRange(unsigned* minimum, unsigned* maximum) {
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof caps) != MMSYSERR_NOERROR) return false;
    *minimum = caps.wPeriodMin;
    *maximum = caps.wPeriodMax;
    return true;
}

void BeginTimerPeriod(unsigned period) {
    timeBeginPeriod(period);
}
void EndTimerPeriod(unsigned period) {
    timeEndPeriod(period);
}

bool RenameReplacing(const char* from, const char* to) {
    // rename() of the C run-time refuses an existing target on Windows.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool MakeFolder(const char* path) {
    if (CreateDirectoryA(path, nullptr)) return true;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void CloseSocket(intptr_t socket) {
    closesocket(static_cast<SOCKET>(socket));
}

} // namespace platform

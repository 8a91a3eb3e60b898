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

// Each thread holds a reference to the module of this code and gives it back as it exits, so
// that a thread nobody waits for to its very end (ReleaseEndingThread) never returns into code
// that a host has unloaded.
DWORD WINAPI ThreadTrampoline(LPVOID parameter) {
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&ThreadTrampoline), &self);
    const DWORD result = static_cast<DWORD>(start.routine(start.argument));
    if (self) FreeLibraryAndExitThread(self, result);
    return result;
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

void ReleaseEndingThread(Thread* thread) {
    // Ending a thread takes the loader's lock (every module hears that the thread detaches);
    // under load, and under Wine with a busy server, threads that end together waited seconds
    // for it one after the other. Nothing of the thread is needed any more: only its handle.
    ReleaseRunningThread(thread);
}

bool ReleaseRunningThread(Thread* thread) {
    if (!thread) return true;
    // The thread goes on; only this process's handle to it is closed.
    CloseHandle(thread->handle);
    delete thread;
    return true;
}

bool JoinThreadWithin(Thread* thread, unsigned milliseconds) {
    if (!thread) return true;
    if (WaitForSingleObject(thread->handle, milliseconds) != WAIT_OBJECT_0) return false;
    CloseHandle(thread->handle);
    delete thread;
    return true;
}

// CreateThread reserves each stack in the address space of its own without a lock to queue at.
struct ThreadStacks {};

ThreadStacks* ReserveThreadStacks(int32_t, size_t) {
    return nullptr;
}

Thread* StartThreadOnStack(ThreadStacks*, int32_t, ThreadRoutine, void*) {
    return nullptr;
}

void ReleaseThreadStacks(ThreadStacks*) {}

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

// Handles need no table to be grown ahead of them.
void ReserveDescriptors(int64_t) {}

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

namespace {
// The system's message for an error code, without its line end, and the code itself.
std::string SystemErrorText(DWORD code) {
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    std::string message(text, n < sizeof text ? n : 0);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (!message.empty()) message += " ";
    return message + "(error " + std::to_string(code) + ")";
}

// C:\a\b\ -> C:\a\b; a drive's root (C:\) keeps its backslash.
std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

// A folder that a system function writes into a buffer; "" when it cannot.
template <typename F> std::string SystemFolder(F get) {
    char path[MAX_PATH];
    UINT n = get(path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}
} // namespace

// The system's own search (the program's folder first) as hosts have always had it; only when
// that finds nothing, the folder of this library, for hosts whose program lives elsewhere.
Module LoadModule(const char* windowsName, std::string* whyNot) {
    if (HMODULE module = LoadLibraryA(windowsName)) return module;
    DWORD first = GetLastError();
    // A file that is there but will not load says why; a later folder without one would not.
    auto fail = [&](DWORD later) -> Module {
        if (whyNot) *whyNot = SystemErrorText(first != ERROR_MOD_NOT_FOUND ? first : later);
        return nullptr;
    };
    if (std::strpbrk(windowsName, "\\/:")) return fail(first);
    std::string folder = OwnFolder();
    if (folder.empty()) return fail(first);
    std::string path = folder + windowsName;
    if (HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
        return module;
    return fail(GetLastError());
}

void* FindFunction(Module module, const char* name, std::string* whyNot) {
    if (!module) return nullptr;
    void* entry = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
    if (!entry && whyNot) *whyNot = SystemErrorText(GetLastError());
    return entry;
}

std::string ModuleFileName(const char* windowsName) {
    return windowsName;
}

std::string ModulePath(Module module) {
    char path[MAX_PATH];
    DWORD n = module ? GetModuleFileNameA(static_cast<HMODULE>(module), path, MAX_PATH) : 0;
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

// The standard search order of LoadLibraryA for a name without a path (safe search on): the
// program's folder, the system folder, the 16-bit system folder, the Windows folder, the
// current folder, the folders of PATH; then the folder of this library, LoadModule's own try.
// A folder met again (the current folder is often the program's) is named once, where it is
// first looked in; names differing only in case are the same folder.
std::vector<std::string> ModuleSearchFolders() {
    std::vector<std::string> folders;
    auto add = [&](std::string folder) {
        if (folder.empty()) return;
        folder = WithoutTrailingSlash(std::move(folder));
        for (const std::string& earlier : folders)
            if (lstrcmpiA(earlier.c_str(), folder.c_str()) == 0) return;
        folders.push_back(std::move(folder));
    };
    char program[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        std::string path(program, n);
        size_t slash = path.find_last_of("\\/");
        if (slash != std::string::npos) add(path.substr(0, slash + 1));
    }
    add(SystemFolder([](char* b, UINT size) { return GetSystemDirectoryA(b, size); }));
    std::string windows =
        SystemFolder([](char* b, UINT size) { return GetWindowsDirectoryA(b, size); });
    if (!windows.empty()) add(WithoutTrailingSlash(windows) + "\\System");
    add(windows);
    add(SystemFolder(
        [](char* b, UINT size) { return static_cast<UINT>(GetCurrentDirectoryA(size, b)); }));
    std::vector<char> path(GetEnvironmentVariableA("PATH", nullptr, 0) + 1, '\0');
    DWORD length = GetEnvironmentVariableA("PATH", path.data(), static_cast<DWORD>(path.size()));
    std::string list(path.data(), length < path.size() ? length : 0);
    for (size_t from = 0; from <= list.size();) {
        size_t semicolon = list.find(';', from);
        if (semicolon == std::string::npos) semicolon = list.size();
        std::string folder = list.substr(from, semicolon - from);
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
            folder = folder.substr(1, folder.size() - 2);
        add(folder);
        from = semicolon + 1;
    }
    add(OwnFolder());
    return folders;
}

void UnloadModule(Module module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

void KeepThisModuleLoaded() {
    HMODULE self = nullptr;
    // Pinned: no FreeLibrary unloads it before the process ends.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&KeepThisModuleLoaded), &self);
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

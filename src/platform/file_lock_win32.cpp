#include "platform/file_lock.h"

#include <windows.h>

#include <atomic>

namespace platform {

namespace {

std::string SystemMessage(DWORD code) {
    char text[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    // Strips the system text's ending so it fits inside parentheses: "Access is denied.\r\n"
    // becomes "Access is denied".
    while (length > 0 &&
           (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
        text[--length] = '\0';
    return length > 0 ? std::string(text) : "error " + std::to_string(code);
}

} // namespace

FileLock::Outcome FileLock::Acquire(const char* path, Wait wait, const std::atomic<bool>* cancel,
                                    std::string* message) {
    Unlock();
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (message)
            *message =
                std::string(path) + ": cannot be made (" + SystemMessage(GetLastError()) + ")";
        return Outcome::Failed;
    }
    // A byte range lock of the handle: another handle (of this process or another) waits. A
    // wait that can be cancelled tries without blocking and sleeps between tries.
    const DWORD flags = wait == Wait::Forever ? LOCKFILE_EXCLUSIVE_LOCK
                                              : LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    for (;;) {
        OVERLAPPED whole = {};
        if (LockFileEx(file, flags, 0, 1, 0, &whole)) break;
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION || wait == Wait::Forever) {
            if (message)
                *message = std::string(path) + ": cannot be locked (" + SystemMessage(error) + ")";
            CloseHandle(file);
            return Outcome::Failed;
        }
        if (wait == Wait::Never || cancel->load()) {
            CloseHandle(file);
            return wait == Wait::Never ? Outcome::Busy : Outcome::Cancelled;
        }
        Sleep(kCancelPollMilliseconds);
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    return Outcome::Locked;
}

void FileLock::Unlock() {
    if (handle_ == kNone) return;
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED whole = {};
    // The range must match the one locked: one byte at offset 0.
    UnlockFileEx(file, 0, 1, 0, &whole);
    CloseHandle(file);
    handle_ = kNone;
}

std::string UniqueTemporaryPath(const char* path) {
    static std::atomic<unsigned long> next{0};
    // Process 42's first call for "a.ini" gives "a.ini.42.1.tmp".
    return std::string(path) + "." + std::to_string(GetCurrentProcessId()) + "." +
           std::to_string(++next) + ".tmp";
}

bool IsFolder(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory test alone would accept a
    // missing path.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace platform

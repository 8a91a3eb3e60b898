#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

bool FileLock::Lock(const char* path, std::string* message) {
    Unlock();
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (message)
            *message = std::string(path) + ": cannot be made (" + std::strerror(errno) + ")";
        return false;
    }
    // flock, not fcntl: its lock belongs to the open file, so two calls of one process that
    // each open the file wait for each other as two processes do.
    int result;
    do {
        result = flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (message)
            *message = std::string(path) + ": cannot be locked (" + std::strerror(errno) + ")";
        close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

void FileLock::Unlock() {
    if (handle_ == kNone) return;
    // Closing the file ends the lock.
    close(static_cast<int>(handle_));
    handle_ = kNone;
}

std::string UniqueTemporaryPath(const char* path) {
    static std::atomic<unsigned long> next{0};
    return std::string(path) + "." + std::to_string(static_cast<long>(getpid())) + "." +
           std::to_string(++next) + ".tmp";
}

bool IsFolder(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace platform

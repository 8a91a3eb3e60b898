#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

FileLock::Outcome FileLock::Acquire(const char* path, Wait wait, const std::atomic<bool>* cancel,
                                    std::string* message) {
    Unlock();
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (message)
            *message = std::string(path) + ": cannot be made (" + std::strerror(errno) + ")";
        return Outcome::Failed;
    }
    // flock, not fcntl: its lock belongs to the open file, so two calls of one process that
    // each open the file wait for each other as two processes do. A wait that can be cancelled
    // tries without blocking and sleeps between tries: flock has no time limit of its own.
    const int operation = wait == Wait::Forever ? LOCK_EX : LOCK_EX | LOCK_NB;
    int result;
    for (;;) {
        result = flock(fd, operation);
        if (result == 0 || errno == EINTR) {
            if (result == 0) break;
            continue;
        }
        if (errno != EWOULDBLOCK || wait == Wait::Forever) break;
        if (wait == Wait::Never) {
            close(fd);
            return Outcome::Busy;
        }
        if (cancel->load()) {
            close(fd);
            return Outcome::Cancelled;
        }
        usleep(kCancelPollMilliseconds * 1000);
    }
    if (result != 0) {
        if (message)
            *message = std::string(path) + ": cannot be locked (" + std::strerror(errno) + ")";
        close(fd);
        return Outcome::Failed;
    }
    handle_ = fd;
    return Outcome::Locked;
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

// What a file needs that more than one process may write: a lock that other processes (and
// other calls of this one) wait for, and temporary names that no other writer uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

// An exclusive lock on a file of its own (made when missing, never deleted: a lock file that
// is deleted while another process waits for it would let a third one in). Whoever locks the
// same path waits until it is unlocked, in this process or another; the lock goes with the
// object, and with the process when it ends in any way.
class FileLock {
  public:
    FileLock() = default;
    ~FileLock() { Unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Outcome {
        Locked,
        Failed,    // the file cannot be made or locked: the reason is in `message`
        Busy,      // TryLock: another holder has it
        Cancelled, // LockUnlessCancelled: `cancel` was set before the lock came
    };

    // Waits for the lock on `path`. False when the file cannot be made or locked, with the
    // reason in `message`.
    bool Lock(const char* path, std::string* message) {
        return Acquire(path, Wait::Forever, nullptr, message) == Outcome::Locked;
    }
    // Waits for the lock as Lock does, but gives up as soon as `cancel` is set (it is looked at
    // every kCancelPollMilliseconds while another holder has the lock).
    Outcome LockUnlessCancelled(const char* path, const std::atomic<bool>& cancel,
                                std::string* message) {
        return Acquire(path, Wait::UnlessCancelled, &cancel, message);
    }
    // Takes the lock only when nobody holds it; Busy when somebody does.
    Outcome TryLock(const char* path, std::string* message) {
        return Acquire(path, Wait::Never, nullptr, message);
    }
    void Unlock();
    bool Locked() const { return handle_ != kNone; }

    static constexpr unsigned kCancelPollMilliseconds = 10;

  private:
    enum class Wait { Forever, UnlessCancelled, Never };
    Outcome Acquire(const char* path, Wait wait, const std::atomic<bool>* cancel,
                    std::string* message);
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
};

// `path` + "." + this process's id + "." + a number of this process's own + ".tmp": a name in
// the same folder that no other process and no other call of this one uses at the same time.
std::string UniqueTemporaryPath(const char* path);

// True when `path` names a folder.
bool IsFolder(const char* path);

} // namespace platform

// What a file needs that more than one process may write: a lock that other processes (and
// other calls of this one) wait for, and temporary names that no other writer uses.
#pragma once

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

    // Waits for the lock on `path`. False when the file cannot be made or locked, with the
    // reason in `message`.
    bool Lock(const char* path, std::string* message);
    void Unlock();
    bool Locked() const { return handle_ != kNone; }

  private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
};

// `path` + "." + this process's id + "." + a number of this process's own + ".tmp": a name in
// the same folder that no other process and no other call of this one uses at the same time.
std::string UniqueTemporaryPath(const char* path);

// True when `path` names a folder.
bool IsFolder(const char* path);

} // namespace platform

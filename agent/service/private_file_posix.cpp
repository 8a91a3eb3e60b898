/*
 * Makes and checks secret files by POSIX mode bits: the mode goes to open itself, so no chmod has
 * to follow, and the check judges by the mode alone.
 */
#include "agent/service/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serve {

bool MakePrivateFile(const std::string& path, const std::string& content, std::string* error) {
    // Made with the owner's bits only, whatever the umask.
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = file >= 0;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done`; empty content skips
    // it.
    while (written && done < content.size()) {
        const ssize_t n = write(file, content.data() + done, content.size() - done);
        if (n <= 0)
            written = false;
        else
            done += static_cast<size_t>(n);
    }
    if (file >= 0 && close(file) != 0) written = false;
    if (!written) *error = "cannot make " + path;
    return written;
}

bool IsPrivateFile(const std::string& path, std::string* error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = "cannot read " + path;
        return false;
    }
    // 0640 & 077 leaves 040 and is refused; 0600 leaves 0.
    if ((info.st_mode & 077) != 0) {
        *error = path + " may be read by others: chmod 600 it";
        return false;
    }
    return true;
}

} // namespace serve

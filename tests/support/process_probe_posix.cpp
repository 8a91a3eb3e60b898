/*
 * Looks at the running process from inside by listing its own folders under /proc: one entry per
 * thread in task, one per open descriptor in fd. Opening a folder takes a descriptor itself, so
 * the count subtracts one and ListHandles skips that number, while DescribeHandles shows it too.
 * No state is kept between calls. A folder that cannot be opened gives a count of -1 or an empty
 * result.
 */
#include "support/process_probe.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

// Entries of a /proc folder; `own` is what the listing itself adds (its own descriptor).
int CountEntries(const char* folder, int own) {
    DIR* dir = opendir(folder);
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - own;
}

} // namespace

ProcessCounts CountProcessResources() {
    ProcessCounts counts;
    counts.threads = CountEntries("/proc/self/task", 0);
    counts.handles = CountEntries("/proc/self/fd", 1);
    return counts;
}

std::string DescribeHandles() {
    std::string text;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return text;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte is kept free for it; a failed call returns -1
        // and leaves an empty target.
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        text += std::string(entry->d_name) + " -> " + target + "\n";
    }
    closedir(dir);
    return text;
}

HandleList ListHandles() {
    HandleList list;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return list;
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        list[static_cast<uintptr_t>(std::atoi(entry->d_name))] = target;
    }
    closedir(dir);
    return list;
}

const bool kSystemOpensOneLateHandle = false;

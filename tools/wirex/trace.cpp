// Trace lines of the stand-in communication library.
#include "trace.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "sync.h"

namespace wirextrace {

namespace {

// Appends timestamped lines to a log file the caller names on each call. Line turns the path into
// a file name, formats the message and the local time, then opens, writes and closes the file
// under this one lock, so no handle stays open between calls. SaveLog sends a caller's own text
// down the same path.
wirexsync::Mutex traceLock;

bool IsFolder(const char* path) {
    size_t n = std::strlen(path);
    if (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\')) return true;
    struct stat info;
    // A path that does not exist yet counts as a file, which the append open then creates.
    return stat(path, &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

} // namespace

bool Line(const char* logPath, const char* format, ...) {
    if (!logPath || !*logPath) return false;
    char file[600];
    if (IsFolder(logPath)) {
        size_t n = std::strlen(logPath);
        bool separated = logPath[n - 1] == '/' || logPath[n - 1] == '\\';
        std::snprintf(file, sizeof file, "%s%swirex.log", logPath, separated ? "" : "/");
    } else {
        std::snprintf(file, sizeof file, "%s", logPath);
    }

    char text[800];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 799 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    using namespace std::chrono;
    system_clock::time_point now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);

    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    wirexsync::Guard guard(traceLock);
    std::FILE* f = std::fopen(file, "ab");
    if (!f) return false;
    std::fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s\n", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms,
                 text);
    // Read before fclose, which ends the stream's life; fclose can still fail while flushing
    // buffered text, so both results count.
    bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

} // namespace wirextrace

#include "wirex.h"

// Lets a caller put a line of its own into the same log.
WIREX_API int KESTROLAN_CALL SaveLog(const char* logPath, const char* text) {
    if (!logPath || !*logPath) return 0;
    return wirextrace::Line(logPath, "SaveLog %s", text ? text : "") ? 1 : -1;
}

// The stand-in's own trace: one line per call, appended to the caller's log path.
#pragma once

namespace wirextrace {

// Appends "<local time> <text>" and a line end to the log named by `logPath`; nothing when
// the path is null or empty. A path that names a folder (or ends with a separator) gets the
// file wirex.log inside it. Returns false when the line could not be written.
bool Line(const char* logPath, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

} // namespace wirextrace

// One send job as the host runs it: the library's events drawn as progress on standard error,
// Ctrl-C turned into KestrolanCancel, and the job's report written to a file afterwards.
// Standard output is left to the command (the result text).
#pragma once

#include <functional>
#include <string>

#include "command.h"

namespace cli {

// Runs `send` (one call of a send entry point) under `options`, with the job options it gives
// set for the library first, and copies its result text
// into *result. Returns 0 when the job ran and its report (if asked for) was written; 1 when
// it ran but the report could not be written; 2 when it did not run because the report file
// cannot be opened. Messages are already printed on standard error.
int RunJob(const SendOptions& options, const std::function<const char*()>& send,
           std::string* result);

} // namespace cli

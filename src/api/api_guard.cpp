#include "api/api_guard.h"

#include <cstring>

#include "encoding/register_slot.h"
#include "link/image_send.h"

namespace {

// One of each per host thread that calls; a thread that never calls never makes them.
thread_local char callerResult[kResultTextSize];
thread_local char callerImageReport[kImageReportSize];

} // namespace

platform::Lock& JobLock() {
    // Made at load, deleted at unload, like the other process-wide state.
    static platform::Lock jobLock;
    return jobLock;
}

const char* CallerResultText(const char* text) {
    std::memset(callerResult, 0, sizeof callerResult);
    if (text) std::memcpy(callerResult, text, strnlen(text, sizeof callerResult - 1));
    return callerResult;
}

const char* CallerImageReport(const char* report) {
    std::memset(callerImageReport, 0, sizeof callerImageReport);
    if (report)
        std::memcpy(callerImageReport, report, strnlen(report, sizeof callerImageReport - 1));
    return callerImageReport;
}

#include "jobs/result_text.h"

#include <cstring>

#include "jobs/session.h"
#include "link/image_send.h"

namespace {

// One of each per host thread that calls; a thread that never calls never makes them.
thread_local char callerResult[kResultTextSize];
thread_local char callerImageReport[kImageReportSize];

} // namespace

void ClearResultText() {
    platform::LockGuard guard(session.resultLock);
    std::memset(session.resultText, 0, sizeof session.resultText);
    session.libraryMissing = false;
}

void AppendFailedScale(const char* ipAddress) {
    const char* address = ipAddress ? ipAddress : "";
    size_t addressLength = strnlen(address, kResultAddressLength);
    platform::LockGuard guard(session.resultLock);
    char* text = session.resultText;
    size_t used = strnlen(text, sizeof session.resultText - 1);
    // The entry and its ";" must fit before the terminator.
    if (used + addressLength + 1 > sizeof session.resultText - 1) return;
    std::memcpy(text + used, address, addressLength);
    text[used + addressLength] = ';';
    text[used + addressLength + 1] = '\0';
}

void ReplaceWithNoLibrary() {
    platform::LockGuard guard(session.resultLock);
    std::memset(session.resultText, 0, sizeof session.resultText);
    std::memcpy(session.resultText, "No Wirex.dll", sizeof "No Wirex.dll");
    session.libraryMissing = true;
}

void FinishResultText() {
    char* text = session.resultText;
    size_t used = strnlen(text, sizeof session.resultText - 1);
    text[used] = '\0';
    if (used == 0) {
        std::memcpy(text, "OK", sizeof "OK");
        return;
    }
    if (text[used - 1] == ';') text[used - 1] = '\0';
}

const char* CallerResultText() {
    std::memcpy(callerResult, session.resultText, sizeof callerResult);
    callerResult[sizeof callerResult - 1] = '\0';
    return callerResult;
}

const char* CallerImageReport(const char* report) {
    std::memset(callerImageReport, 0, sizeof callerImageReport);
    if (report)
        std::memcpy(callerImageReport, report, strnlen(report, sizeof callerImageReport - 1));
    return callerImageReport;
}

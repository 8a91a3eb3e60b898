// The exported send entry points: each takes the job lock, runs its job with a result of its
// own and hands the caller's thread its copy of the text.
#include <cstring>

#include "api/api_guard.h"
#include "jobs/configured_send.h"
#include "jobs/image_job.h"
#include "jobs/job.h"
#include "jobs/register_jobs.h"
#include "config/results_file.h"
#include "sync/sync_job.h"
#include "kestrolan.h"
#include "link/image_send.h"
#include "platform/platform.h"

namespace {

// One register or item send: the entry point's name for the report, the job under the guard
// with a result of its own, and the caller's copy of the text.
template <typename Send> const char* RegisterSendCall(const char* entryPointName, Send send) {
    ScopedEntryPoint entryPoint(entryPointName);
    ResultText result;
    GuardedJob([&] { send(result); });
    return CallerResultText(result.text);
}

} // namespace

extern "C" const char* KESTROLAN_CALL RegistersSend(const ScaleConfig* scales, int32_t scaleCount,
                                                    const RegisterElement* registers,
                                                    int32_t registerCount, int32_t showWindow,
                                                    int32_t closeTime) {
    return RegisterSendCall("RegistersSend", [&](ResultText& result) {
        SendRegisterElements(scales, scaleCount, registers, registerCount, showWindow, closeTime,
                             result);
    });
}

// RegistersSend with the send log switched on as its job starts. The stamp names the logs of
// this job and of every later send of the process (the switch is never cleared); it has no
// seconds, so jobs within one minute append to the same files.
extern "C" const char* KESTROLAN_CALL RegistersSend2(const ScaleConfig* scales, int32_t scaleCount,
                                                     const RegisterElement* registers,
                                                     int32_t registerCount, int32_t showWindow,
                                                     int32_t closeTime) {
    return RegisterSendCall("RegistersSend2", [&](ResultText& result) {
        SendRegisterElements(scales, scaleCount, registers, registerCount, showWindow, closeTime,
                             result, SendLogUse::SwitchOn);
    });
}

extern "C" const char* KESTROLAN_CALL ItemsSend(const ScaleConfig* scales, int32_t scaleCount,
                                                const ItemRecord* items, int32_t itemCount,
                                                int32_t showWindow, int32_t closeTime) {
    return RegisterSendCall("ItemsSend", [&](ResultText& result) {
        SendItems(scales, scaleCount, items, itemCount, showWindow, closeTime, result);
    });
}

extern "C" const char* KESTROLAN_CALL ItemsSend2(const ScaleConfig* scales, int32_t scaleCount,
                                                 const ExtendedItemRecord* items, int32_t itemCount,
                                                 int32_t showWindow, int32_t closeTime) {
    return RegisterSendCall("ItemsSend2", [&](ResultText& result) {
        SendExtendedItems(scales, scaleCount, items, itemCount, showWindow, closeTime, result);
    });
}

extern "C" const char* KESTROLAN_CALL MultiImageSendBytes(const ScaleConfig* scales,
                                                          int32_t scaleCount, const uint8_t* data,
                                                          int32_t length, int32_t showWindow,
                                                          int32_t closeTime) {
    ScopedEntryPoint entryPoint("MultiImageSendBytes");
    char report[kImageReportSize] = {};
    GuardedJob([&] {
        SendImage(scales, scaleCount, data, length, showWindow, closeTime, report, sizeof report);
    });
    return CallerImageReport(report);
}

namespace {

const char* ConfiguredSend(const char* entryPointName, const ConfiguredFiles& files,
                           bool sync = false) {
    ScopedEntryPoint entryPoint(entryPointName);
    ResultText result;
    JobLockGuard job;
    try {
        if (sync)
            RunConfiguredSyncFiles(files, result);
        else
            RunConfiguredSend(files, result);
    } catch (...) {
        // Only memory for the scales or items can run out here, before any worker started.
        result.Clear();
        if (PathProblem(files.resultsPath).empty())
            WriteResultsFile(files.resultsPath, result.text);
    }
    return CallerResultText(result.text);
}

const char* ConfiguredSend(const char* entryPointName, const char* prefix, ItemsSource source,
                           bool sync = false) {
    return ConfiguredSend(entryPointName, FilesBelowPrefix(prefix, source), sync);
}

} // namespace

extern "C" const char* KESTROLAN_CALL DataSend(void) {
    return ConfiguredSend("DataSend", "", ItemsSource::ItemsFile);
}

extern "C" const char* KESTROLAN_CALL DataSend2(void) {
    return ConfiguredSend("DataSend2", "", ItemsSource::ExtendedItemsFile);
}

extern "C" const char* KESTROLAN_CALL DataSend3(const char* prefix) {
    return ConfiguredSend("DataSend3", prefix ? prefix : "", ItemsSource::ExtendedItemsFile);
}

extern "C" const char* KESTROLAN_CALL DataSync(void) {
    return ConfiguredSend("DataSync", "", ItemsSource::ItemsFile, true);
}

extern "C" const char* KESTROLAN_CALL DataSync2(void) {
    return ConfiguredSend("DataSync2", "", ItemsSource::ExtendedItemsFile, true);
}

extern "C" const char* KESTROLAN_CALL DataSync3(const char* prefix) {
    return ConfiguredSend("DataSync3", prefix ? prefix : "", ItemsSource::ExtendedItemsFile, true);
}

extern "C" const char* KESTROLAN_CALL DataSendFiles(const char* iniPath, const char* itemsPath,
                                                    int32_t format) {
    return ConfiguredSend("DataSendFiles", NamedFiles(iniPath, itemsPath, format));
}

extern "C" const char* KESTROLAN_CALL DataSyncFiles(const char* iniPath, const char* itemsPath,
                                                    int32_t format) {
    return ConfiguredSend("DataSyncFiles", NamedFiles(iniPath, itemsPath, format), true);
}

// The library-wide exports of the second stage: the host's event callback, cancelling the
// running job, the report of the last job and the version.
#include <string>
#include <vector>

#include "events/host_event_sink.h"
#include "events/job_report.h"
#include "events/job_report_scales.h"
#include "jobs/job.h"
#include "kestrolan.h"
#include "kestrolan_version.h"

namespace {

// Each host thread reads its own copy, so that a job finishing on another thread does not
// change the text under it.
thread_local std::string callerReport;
// The scales KestrolanReportScale reads, taken by the thread's last KestrolanReportScaleCount.
thread_local std::vector<KestrolanScaleReport> callerScales;
thread_local bool callerScalesTaken = false;

int32_t TakeCallerScales() {
    try {
        callerScales = LastJobScaleReports();
    } catch (...) {
        callerScales.clear();
    }
    callerScalesTaken = true;
    return static_cast<int32_t>(callerScales.size());
}

} // namespace

extern "C" void KESTROLAN_CALL KestrolanSetEventCallback(KestrolanEventCallback callback,
                                                         void* user) {
    SetHostCallback(HostCallback{callback, user});
}

extern "C" int32_t KESTROLAN_CALL KestrolanCancel(void) {
    return CancelRunningJob() ? 1 : 0;
}

extern "C" const char* KESTROLAN_CALL KestrolanLastReport(void) {
    try {
        callerReport = LastJobReport();
    } catch (...) {
        callerReport.clear();
    }
    return callerReport.c_str();
}

extern "C" int32_t KESTROLAN_CALL KestrolanReportScaleCount(void) {
    return TakeCallerScales();
}

extern "C" int32_t KESTROLAN_CALL KestrolanReportScale(int32_t index, KestrolanScaleReport* out) {
    if (!callerScalesTaken) TakeCallerScales();
    if (!out || index < 0 || index >= static_cast<int32_t>(callerScales.size())) return -1;
    *out = callerScales[static_cast<size_t>(index)];
    return 0;
}

extern "C" const char* KESTROLAN_CALL KestrolanVersion(void) {
    return KESTROLAN_VERSION_TEXT;
}

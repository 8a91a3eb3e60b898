#include "kestrolan.h"

#include "jobs/result_text.h"
#include "jobs/send_job.h"
#include "jobs/session.h"
#include "log/send_log.h"
#include "platform/platform.h"

// RegistersSend with the send log switched on. The stamp names the logs of this job and of
// every later send of the process (logEnabled is never cleared); it has no seconds, so jobs
// within one minute append to the same files.
extern "C" const char* RegistersSend2(const ScaleConfig* scales, int32_t scaleCount,
                                      const RegisterElement* registers, int32_t registerCount,
                                      int32_t showWindow, int32_t closeTime) {
    platform::LockGuard job(session.jobLock);
    try {
        FormatLogStamp(session.logStamp, sizeof session.logStamp, platform::LocalNow());
        session.logEnabled = 1;
        SendRegisterElements(scales, scaleCount, registers, registerCount, showWindow, closeTime);
    } catch (...) {
    }
    return CallerResultText();
}

// The progress window as a listener of a job: started when the job starts, its grid refreshed
// before the workers start, each scale's row given its progress text and its outcome, and the
// window ended when the job is finished.
#pragma once

#include <cstdint>

#include "events/job_event.h"
#include "kestrolan.h"

class ProgressWindowSink final : public JobEventSink {
  public:
    // `closeTime` as the window end takes it (-1: the user closes the window).
    ProgressWindowSink(const ScaleConfig* scales, int32_t scaleCount, int32_t showWindow,
                       int32_t closeTime)
        : scales_(scales), scaleCount_(scaleCount), showWindow_(showWindow), closeTime_(closeTime) {
    }
    void OnEvent(const JobEvent& event) override;

  private:
    const ScaleConfig* scales_;
    int32_t scaleCount_;
    int32_t showWindow_;
    int32_t closeTime_;
};

// The send log and the statistics files as a listener of a register job: each scale's part of
// the log as its worker goes, and its statistics file when it finishes. Writes only while the
// send log is switched on.
#pragma once

#include "events/job_event.h"

class SendLogSink final : public JobEventSink {
  public:
    void OnEvent(const JobEvent& event) override;
};

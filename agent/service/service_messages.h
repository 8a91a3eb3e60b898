// The texts the agent writes to the system's log as a service: each a whole message that a
// shop's support reads without the dashboard.
#pragma once

#include <string>

#include "job_history.h"

namespace serve {

// "" for a job that did not fail. For a failed one: its id, why it ran, its result, and per
// scale that did not get everything its address, master address, outcome and last code; or the
// report's error when the job sent nothing.
std::string FailedJobText(const JobRecord& record);

} // namespace serve

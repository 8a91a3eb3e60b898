// DataSend, DataSend2, DataSend3 and DataSendFiles without their exports: an item send driven by
// files. The scales, the window options and the job's options come from the scales INI file,
// the items from an items file; the result is left in `result` and also written to the results
// file.
#pragma once

#include <functional>

#include "config/configured_input.h"
#include "jobs/job_options.h"
#include "jobs/result_text.h"

// The options a configured job runs with: those in force on this thread, with each key that the
// INI's [config] sets to a value in its range in place of its own.
JobOptions ConfiguredJobOptions(const ScalesIni& ini);

// Every configured job, send or sync: the results file is emptied before anything is read, the
// files are read, `send` runs with the job's options when they gave something to send, and the
// results file holds the job's text at the end. When nothing is sent (no scales, no usable items
// file, no records, a path over the limit) the result text is cleared, so that neither the host
// nor the results file sees the outcome of an earlier job as this one's, and the report says
// why. A host that is killed during the send leaves no earlier "OK" behind for items that may
// never have arrived. A results path over the limit is not written.
void RunConfiguredJob(const ConfiguredFiles& files, ResultText& result,
                      const std::function<void(ConfiguredInput& input)>& send);

void RunConfiguredSend(const ConfiguredFiles& files, ResultText& result);

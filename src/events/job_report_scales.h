// The scales of a job's report as fixed records (KestrolanScaleReport), for hosts that read no
// JSON: the same figures as the report's "scales", the host's own address bytes.
#pragma once

#include <vector>

#include "events/job_report.h"
#include "kestrolan.h"

std::vector<KestrolanScaleReport> BuildScaleReports(const JobReportSource& source);

// The last finished job's records (those of the report LastJobReport gives); none before the
// first. A copy, as LastJobReport's.
std::vector<KestrolanScaleReport> LastJobScaleReports();

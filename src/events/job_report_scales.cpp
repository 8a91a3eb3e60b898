/*
 * Flattens each scale's settings and outcome into one fixed-size record, in the order of the job's
 * scales, so record i matches "index" i of the JSON report.
 */
#include "events/job_report_scales.h"

#include <cstdio>

std::vector<KestrolanScaleReport> BuildScaleReports(const JobReportSource& source) {
    std::vector<KestrolanScaleReport> records;
    for (int32_t i = 0; i < source.scaleCount && source.scales; ++i) {
        const ScaleConfig& scale = source.scales[i];
        ScaleOutcome none;
        // Without outcomes the default record stands in, as in the JSON, so both forms say
        // "not_started".
        const ScaleOutcome& outcome = source.outcomes ? source.outcomes[i] : none;
        KestrolanScaleReport record{};
        record.masterAddress = scale.MasterAddress;
        // Cuts an address too long for the field and still terminates it; a null address becomes
        // an empty text.
        std::snprintf(record.address, sizeof record.address, "%s",
                      scale.IpAddress ? scale.IpAddress : "");
        record.txPort = scale.TxPort;
        record.rxPort = scale.RxPort;
        record.outcome = static_cast<int32_t>(outcome.result);
        std::snprintf(record.outcomeText, sizeof record.outcomeText, "%s",
                      OutcomeName(outcome.result));
        record.accepted = outcome.accepted;
        record.total = outcome.total;
        record.retries = outcome.retries;
        record.reconnections = outcome.reconnections;
        record.passedOver = outcome.passedOver;
        records.push_back(record);
    }
    return records;
}

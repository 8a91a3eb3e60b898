/*
 * Turns a failed job's record into one text of several lines: a headline from the record's own
 * fields, then the report's error and its scales, where the shape of the JSON is checked before it
 * is read.
 */
#include "agent/service/service_messages.h"

namespace serve {

std::string FailedJobText(const JobRecord& record) {
    if (record.outcome != "failed") return "";
    std::string text = "Sync job " + std::to_string(record.id) + " (" + record.reason +
                       ") failed: " + (record.result.empty() ? "nothing sent" : record.result);
    const nlohmann::json& report = record.report;
    if (!report.is_object()) return text + "\r\nThe library gave no report of the job.";
    if (report.contains("error") && report["error"].is_string())
        text += "\r\n" + report["error"].get<std::string>();
    const nlohmann::json scales = report.value("scales", nlohmann::json::array());
    if (!scales.is_array()) return text;
    for (const nlohmann::json& scale : scales) {
        if (!scale.is_object()) continue;
        // A scale without an outcome counts as one that did not succeed, so it is listed too, with
        // nothing after the colon.
        const std::string outcome = scale.value("outcome", "");
        if (outcome == "ok") continue;
        text += "\r\nScale " + scale.value("address", std::string("?")) + " (master " +
                std::to_string(scale.value("master_address", 0)) + "): " + outcome +
                ", last code " + std::to_string(scale.value("last_code", 0));
    }
    return text;
}

} // namespace serve

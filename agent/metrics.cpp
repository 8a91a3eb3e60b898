/*
 * Turns one agent snapshot into a single text of metric families, reading nothing but the snapshot
 * and the library's version. MetricsText appends family after family to one string: first those of
 * the agent and its jobs, then a table of numeric gauges for the scales, then the state of each
 * scale. Family writes the header lines that go before the samples, and ScaleLabels gives every
 * scale sample the same set of labels, so that series of different families can be joined on them.
 */
#include "metrics.h"

#include <cstdio>

namespace serve {

namespace {

// A label value with backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash goes in front of the character, which is still added below: a"b becomes
        // a\"b. A line feed is replaced as a whole, since a raw one would end the sample's line.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Scales are numbered from 1 in the label, so index 0 reads scale="1". The closing brace must stay
// the last character, because the state family cuts it off to add labels.
std::string ScaleLabels(const ScaleState& scale) {
    return "{scale=\"" + std::to_string(scale.index + 1) + "\",master_address=\"" +
           std::to_string(scale.masterAddress) + "\",address=\"" + LabelValue(scale.address) +
           "\",rx_port=\"" + std::to_string(scale.rxPort) + "\",tx_port=\"" +
           std::to_string(scale.txPort) + "\"}";
}

// Name and help go out as they are, without escaping, so they must be plain one-line texts.
void Family(std::string* out, const char* name, const char* type, const char* help) {
    *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

} // namespace

std::string MetricsText(const AgentSnapshot& snapshot) {
    std::string out;
    Family(&out, "kestrolan_build_info", "gauge", "The library's version, as a label; always 1.");
    const char* version = KestrolanVersion();
    out += "kestrolan_build_info{version=\"" + LabelValue(version ? version : "") + "\"} 1\n";
    Family(&out, "kestrolan_jobs_total", "counter",
           "Sync jobs the agent finished since it started, by outcome.");
    // A fixed list rather than the map's own keys: an outcome that has not occurred yet is written
    // as 0, so its series exists from the start.
    for (const char* outcome : {"ok", "failed", "cancelled"}) {
        auto it = snapshot.jobsByOutcome.find(outcome);
        out += std::string("kestrolan_jobs_total{outcome=\"") + outcome + "\"} " +
               std::to_string(it == snapshot.jobsByOutcome.end() ? 0 : it->second) + "\n";
    }
    Family(&out, "kestrolan_job_running", "gauge", "1 while a sync job runs.");
    out += "kestrolan_job_running " + std::to_string(snapshot.running ? 1 : 0) + "\n";
    Family(&out, "kestrolan_job_queued", "gauge", "1 while a sync job waits for the running one.");
    out += "kestrolan_job_queued " + std::to_string(snapshot.queued ? 1 : 0) + "\n";
    // Before the first job has ended there is no meaningful time or duration, so both families are
    // left out entirely instead of showing 0.
    if (snapshot.lastJobEnd > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", snapshot.lastJobSeconds);
        Family(&out, "kestrolan_last_job_end_timestamp_seconds", "gauge",
               "When the last sync job ended (UTC seconds).");
        out += "kestrolan_last_job_end_timestamp_seconds " + std::to_string(snapshot.lastJobEnd) +
               "\n";
        Family(&out, "kestrolan_last_job_duration_seconds", "gauge",
               "How long the last sync job took.");
        out += std::string("kestrolan_last_job_duration_seconds ") + seconds + "\n";
    }
    // One gauge per scale each; a value below 0 is not known yet, and the scale has no sample.
    struct ScaleGauge {
        const char* name;
        const char* help;
        int64_t (*value)(const ScaleState&);
    };
    // The lambdas capture nothing and so convert to plain function pointers. Those without a
    // stated return type need a field that is exactly int64_t, or the conversion does not compile.
    static const ScaleGauge gauges[] = {
        {"kestrolan_scale_up",
         "1 when the last job that reached the scale ended with it holding every item.",
         [](const ScaleState& s) -> int64_t { return s.lastOutcome == "ok" ? 1 : 0; }},
        {"kestrolan_scale_last_success_timestamp_seconds",
         "When a job last ended with the scale holding every item (UTC seconds; 0: never).",
         [](const ScaleState& s) -> int64_t { return s.lastSuccess; }},
        {"kestrolan_scale_failing_since_timestamp_seconds",
         "When the scale's current failure began (UTC seconds; 0: not failing).",
         [](const ScaleState& s) -> int64_t { return s.failingSince; }},
        {"kestrolan_scale_passed_over",
         "Registers the scale rejected in the last job that reached it (or the running one).",
         [](const ScaleState& s) -> int64_t { return s.passedOver; }},
        {"kestrolan_scale_items_behind",
         "Items of the file that the scale does not hold yet, as the sync plan says.",
         [](const ScaleState& s) { return s.itemsBehind; }},
        {"kestrolan_scale_ledger_entries",
         "Entries (item registers and long texts) of the scale's ledger.",
         [](const ScaleState& s) { return s.ledgerSize; }},
    };
    // Gauges outside, scales inside: the text format wants all samples of a family together under
    // its header.
    for (const ScaleGauge& gauge : gauges) {
        Family(&out, gauge.name, "gauge", gauge.help);
        for (const ScaleState& scale : snapshot.scales) {
            const int64_t value = gauge.value(scale);
            if (value >= 0)
                out += gauge.name + ScaleLabels(scale) + " " + std::to_string(value) + "\n";
        }
    }
    Family(&out, "kestrolan_scale_state", "gauge",
           "1 for the scale's state (its verdict of the last job, or what it does in the running "
           "one), with the reason when it is not ok.");
    for (const ScaleState& scale : snapshot.scales) {
        std::string labels = ScaleLabels(scale);
        // Drops the closing brace so that state and reason can follow: {scale="1",...} is reopened
        // and closed again after the reason.
        labels.pop_back();
        out += "kestrolan_scale_state" + labels + ",state=\"" + LabelValue(scale.state) +
               "\",reason=\"" + LabelValue(ReasonText(scale)) + "\"} 1\n";
    }
    return out;
}

} // namespace serve

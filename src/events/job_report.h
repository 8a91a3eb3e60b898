// The report of a send job, in JSON: built by a listener when the job finishes, from the job's
// scales, their outcome records, the result text and the encoding warnings, and kept as the
// process's last report until the next job finishes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "encoding/encoding_warnings.h"
#include "events/job_event.h"
#include "kestrolan.h"
#include "link/send_task.h"

// How a job's workers were given their places, for the report: filled once they have ended.
struct WorkerFigures {
    int32_t places = 0;            // scales that could be served at once
    int32_t threads = 0;           // worker threads started
    int32_t waited = 0;            // scales that waited for a place before their worker began
    double longestWaitSeconds = 0; // the longest of those waits
    double startSeconds = 0;       // until every scale had its worker or its place in the queue
};

// What the report reads of the job once its workers have ended. The job fills it before it
// emits JobFinished; every pointer may be null.
struct JobReportSource {
    const char* entryPoint = "";
    const ScaleConfig* scales = nullptr;
    int32_t scaleCount = 0;
    PayloadKind kind = PayloadKind::Registers;
    const ScaleOutcome* outcomes = nullptr; // scaleCount records, null when none were made
    const char* resultText = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    const EncodingWarnings* warnings = nullptr;
    const WorkerFigures* workers = nullptr;
    // Why the job had nothing to send, or why the call ran none ("" otherwise); the report
    // carries it as "error".
    std::string error;
    // A job that has more to say of each scale adds its fields to the scale's object here.
    std::function<void(int32_t scaleIndex, nlohmann::json& scale)> addScaleFields;
};

class JobReportSink final : public JobEventSink {
  public:
    explicit JobReportSink(const JobReportSource& source) : source_(source) {}
    void OnEvent(const JobEvent& event) override;

  private:
    const JobReportSource& source_;
    std::chrono::system_clock::time_point start_;
    int64_t startCounter_ = 0;
};

// A text of the host (single bytes in its code page) as the report writes it: bytes above 127
// as the Latin-1 characters of the same number, so that the JSON stays valid.
std::string ReportText(const std::string& text);

// The report's outcome name of a scale's result ("ok", "connect_failed", ...).
const char* OutcomeName(ScaleResult result);

// The JSON text of the report (the clock readings as given), for the sink and for tests.
std::string BuildJobReport(const JobReportSource& source,
                           std::chrono::system_clock::time_point start,
                           std::chrono::system_clock::time_point end, double seconds);

// Stores, as the last report, that of a configured job whose files gave nothing to send: no
// scales, an empty result, and `error` saying why.
void StoreNothingReadReport(const char* entryPoint, const std::string& error);

// The last finished job's report; "" before the first. A copy, so that the next job may
// replace it meanwhile.
std::string LastJobReport();

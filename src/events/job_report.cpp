/*
 * Builds the JSON text of a send job and keeps it, with the same job's fixed scale records, as the
 * process's last result. The sink reads the clocks when the job starts; when it finishes, it
 * builds both forms from the job's source before taking the lock, then swaps them in together.
 * Readers get copies made under that same lock. Host texts such as addresses are converted to
 * UTF-8 on the way, because the JSON library throws on malformed bytes when it writes the text
 * out.
 */
#include "events/job_report.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "events/job_report_scales.h"
#include "link/link_library.h"
#include "platform/platform.h"
#include "platform/utc_time.h"

namespace {

// Guards both stores below, whose functions hand out bare references, so hold it before calling
// either. As a local static it is built on first use, whatever the order of other static objects.
platform::Lock& ReportLock() {
    static platform::Lock lock;
    return lock;
}
std::string& StoredReport() {
    static std::string report;
    return report;
}
// The same job's scales as records; written with the report, under its lock.
std::vector<KestrolanScaleReport>& StoredScaleReports() {
    static std::vector<KestrolanScaleReport> records;
    return records;
}

// Replaces the last report and its records at once, so that a reader sees one job's of both.
void StoreReport(std::string text, std::vector<KestrolanScaleReport> records) {
    // The swaps leave the previous report in the parameters, which outlive the guard, so its
    // memory is freed after the lock is released.
    platform::LockGuard guard(ReportLock());
    StoredReport().swap(text);
    StoredScaleReports().swap(records);
}

// "2024-05-01T10:11:12.345Z"
std::string UtcText(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    char text[32];
    platform::FormatUtcMilliseconds(duration_cast<milliseconds>(when.time_since_epoch()).count(),
                                    text);
    return text;
}

// Texts of the host are single bytes in its code page; JSON wants UTF-8, so bytes above 127
// are written as the Latin-1 characters of the same number. Whatever the host passed, even a
// text cut inside a double-byte character, the report stays valid JSON.
std::string HostText(const char* text) {
    std::string out;
    if (!text) return out;
    // Read as unsigned: where char is signed, a byte such as 0xE9 would be negative, pass the test
    // below and go out unconverted.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x80) {
            out += char(*p);
        } else {
            // Two bytes for one: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += char(0xC0 | (*p >> 6));
            out += char(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

// Counter ticks to seconds: 25,000 ticks at a frequency of 10,000 give 2.5. Readings still at 0,
// as in a default outcome, give 0.0, and so does an end before its start.
double Seconds(int64_t from, int64_t to, int64_t frequency) {
    if (frequency <= 0 || to < from) return 0.0;
    return double(to - from) / double(frequency);
}

// The "library" object of a job some of whose scales could not bind the communication library:
// the file looked for, whether one was loaded and lacked a function, the system's reason, and
// the folders looked in, in the loader's order.
nlohmann::json LibraryFailureObject() {
    const LinkLibraryFailure failure = LastLinkLibraryFailure();
    // Made an array explicitly, so that an empty folder list is written as [] and not as null.
    nlohmann::json folders = nlohmann::json::array();
    for (const std::string& folder : platform::ModuleSearchFolders())
        folders.push_back(HostText(folder.c_str()));
    nlohmann::json library = {{"file", HostText(failure.file.c_str())},
                              {"found", failure.found},
                              {"reason", HostText(failure.reason.c_str())},
                              {"folders", std::move(folders)}};
    if (failure.found) {
        library["path"] = HostText(failure.path.c_str());
        library["missing_function"] = failure.missingFunction;
    }
    return library;
}

} // namespace

std::string ReportText(const std::string& text) {
    return HostText(text.c_str());
}

// The switch has no default, so a compiler can warn when a new result lacks a name; a number
// outside the enumeration falls through to "not_started".
const char* OutcomeName(ScaleResult result) {
    switch (result) {
    case ScaleResult::Ok:
        return "ok";
    case ScaleResult::ConnectFailed:
        return "connect_failed";
    case ScaleResult::ReconnectFailed:
        return "reconnect_failed";
    case ScaleResult::SendFailed:
        return "send_failed";
    case ScaleResult::NoLibrary:
        return "no_library";
    case ScaleResult::InvalidAddress:
        return "invalid_address";
    case ScaleResult::NotStarted:
        return "not_started";
    case ScaleResult::Cancelled:
        return "cancelled";
    }
    return "not_started";
}

std::string BuildJobReport(const JobReportSource& source,
                           std::chrono::system_clock::time_point start,
                           std::chrono::system_clock::time_point end, double seconds) {
    using nlohmann::json;
    const int64_t frequency = platform::PerformanceFrequency();
    const bool image = source.kind == PayloadKind::ImageChunks;
    json scales = json::array();
    bool noLibrary = false;
    // Null scales give an empty list whatever the count says. Null outcomes give each scale the
    // default record: "not_started" with zero counts.
    for (int32_t i = 0; i < source.scaleCount && source.scales; ++i) {
        const ScaleConfig& scale = source.scales[i];
        ScaleOutcome none;
        const ScaleOutcome& outcome = source.outcomes ? source.outcomes[i] : none;
        noLibrary |= outcome.result == ScaleResult::NoLibrary;
        json entry = {
            {"index", i},
            {"master_address", scale.MasterAddress},
            {"address", HostText(scale.IpAddress)},
            {"tx_port", scale.TxPort},
            {"rx_port", scale.RxPort},
            {"outcome", OutcomeName(outcome.result)},
            {"total", outcome.total},
            {"accepted", outcome.accepted},
            {"passed_over", outcome.passedOver},
            {"retries", outcome.retries},
            {"reconnections", outcome.reconnections},
            {"last_code", outcome.lastCode},
            {"seconds", Seconds(outcome.workerStart, outcome.workerEnd, frequency)},
        };
        if (image) entry["bytes"] = outcome.bytesAccepted;
        // Runs after the standard fields are in and before the entry is moved away, so the job can
        // add to them or replace one by using its key.
        if (source.addScaleFields) source.addScaleFields(i, entry);
        scales.push_back(std::move(entry));
    }
    json warnings = json::array();
    if (source.warnings) {
        for (const EncodingWarning& warning : source.warnings->list) {
            warnings.push_back({{"item", warning.item},
                                {"item_code", warning.itemCode},
                                {"field", warning.field},
                                {"value", ReportText(warning.value)},
                                {"sent", ReportText(warning.sent)}});
        }
    }
    // These keys are present in every report; "error", "library" and "workers" appear only when
    // there is something to tell. The object sorts its keys, so the order here is not the order in
    // the text.
    json report = {
        {"entry_point", source.entryPoint ? source.entryPoint : ""},
        {"start", UtcText(start)},
        {"end", UtcText(end)},
        {"seconds", seconds},
        {"result", HostText(source.resultText)},
        {"cancelled", source.cancelled && source.cancelled->load()},
        {"scales", std::move(scales)},
        {"warnings", std::move(warnings)},
    };
    if (!source.error.empty()) report["error"] = ReportText(source.error);
    if (noLibrary) report["library"] = LibraryFailureObject();
    if (source.workers) {
        const WorkerFigures& w = *source.workers;
        report["workers"] = {{"places", w.places},
                             {"threads", w.threads},
                             {"waited", w.waited},
                             {"longest_wait_seconds", w.longestWaitSeconds},
                             {"start_seconds", w.startSeconds}};
    }
    return report.dump();
}

void JobReportSink::OnEvent(const JobEvent& event) {
    if (event.kind == JobEventKind::JobStarted) {
        start_ = std::chrono::system_clock::now();
        // The wall clock dates the report, while the duration comes from this counter, so setting
        // the system time during a job does not distort "seconds".
        startCounter_ = platform::PerformanceCounter();
        return;
    }
    if (event.kind != JobEventKind::JobFinished) return;
    double seconds =
        Seconds(startCounter_, platform::PerformanceCounter(), platform::PerformanceFrequency());
    // The source is held by reference and read only now, so it must still be alive, and its
    // outcomes final, when JobFinished is emitted.
    StoreReport(BuildJobReport(source_, start_, std::chrono::system_clock::now(), seconds),
                BuildScaleReports(source_));
}

void StoreNothingReadReport(const char* entryPoint, const std::string& error) {
    JobReportSource source;
    source.entryPoint = entryPoint;
    source.resultText = "";
    source.error = error;
    const auto now = std::chrono::system_clock::now();
    // The empty record list replaces the previous job's, so the records never belong to an older
    // job than the text.
    StoreReport(BuildJobReport(source, now, now, 0.0), {});
}

std::string LastJobReport() {
    platform::LockGuard guard(ReportLock());
    return StoredReport();
}

// Locks separately from LastJobReport: if a job finishes between the two calls, the text and the
// records come from different jobs.
std::vector<KestrolanScaleReport> LastJobScaleReports() {
    platform::LockGuard guard(ReportLock());
    return StoredScaleReports();
}

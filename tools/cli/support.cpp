#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "command.h"
#include "kestrolan.h"

namespace cli {

int UsageError(const std::string& message) {
    std::fprintf(stderr, "kestrolan: %s (try --help)\n", message.c_str());
    return 2;
}

bool ParseInt(const std::string& text, int* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // The range test is needed because long long is wider than int; "12x" fails since the parse
    // stops at the x.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines->push_back(line);
    }
    return true;
}

std::string NothingReadReason() {
    const char* text = KestrolanLastReport();
    // Parsed without exceptions: text that is not JSON gives a value that is no object, and so an
    // empty reason.
    const nlohmann::json report = nlohmann::json::parse(text ? text : "", nullptr, false);
    if (!report.is_object() || !report.contains("error")) return "";
    return report["error"].get<std::string>();
}

int ReportResult(const char* result) {
    const char* text = result ? result : "";
    std::printf("%s\n", text);
    std::fflush(stdout);
    return std::string(text) == "OK" ? 0 : 1;
}

// Shared by both help texts below, so that the send options read the same everywhere.
#define KESTROLAN_SEND_OPTIONS_HELP                                                                \
    "  --report FILE       write the job's report (JSON: the job, then per scale its outcome,\n"   \
    "                      total, accepted, retries...) to FILE when the job is over\n"            \
    "  --quiet             show no progress on standard error (by default: a display updated\n"    \
    "                      in place on a terminal, else a line per step of each scale)\n"          \
    "Ctrl-C asks the running job to stop; the command then prints that job's result.\n"

const char* const kScaleOptionsHelp =
    "  --ini FILE          scales INI file (default kestrolanScales.ini): section [config]\n"
    "                      with scales, showWindow, closeTime; sections [scale01], [scale02]...\n"
    "                      with MasterAddress, IpAddress, TxPort, RxPort, Model, Display,\n"
    "                      Sections, Group, LogsPath\n"
    "  --show-window N     show the progress window when N is not 0 (default: the INI's)\n"
    "  --close-time S      seconds the window stays open after the job, -1 until closed\n"
    "                      (default: the INI's)\n" KESTROLAN_SEND_OPTIONS_HELP;

const char* const kSendOptionsHelp = KESTROLAN_SEND_OPTIONS_HELP;

int TakeSendOption(const std::vector<std::string>& arguments, size_t* at, SendOptions* options) {
    const std::string& name = arguments[*at];
    if (name == "--quiet") {
        options->quiet = true;
        return 1;
    }
    if (name != "--report") return 0;
    if (*at + 1 >= arguments.size()) {
        UsageError(name + " needs a file");
        return -1;
    }
    options->reportPath = arguments[++*at];
    return 1;
}

int TakeScaleOption(const std::vector<std::string>& arguments, size_t* at, ScaleOptions* options) {
    if (int taken = TakeSendOption(arguments, at, &options->send)) return taken;
    const std::string& name = arguments[*at];
    if (name != "--ini" && name != "--show-window" && name != "--close-time") return 0;
    if (*at + 1 >= arguments.size()) {
        UsageError(name + " needs a value");
        return -1;
    }
    const std::string& value = arguments[++*at];
    if (name == "--ini") {
        options->iniPath = value;
        return 1;
    }
    int number = 0;
    if (!ParseInt(value, &number)) {
        UsageError(name + ": not a number: " + value);
        return -1;
    }
    if (name == "--show-window") {
        options->showWindow = number;
        options->showWindowGiven = true;
    } else {
        options->closeTime = number;
        options->closeTimeGiven = true;
    }
    return 1;
}

int ParseScaleOptionsAndFile(const std::vector<std::string>& arguments, const char* what,
                             ScaleOptions* options, std::string* path) {
    path->clear();
    for (size_t i = 0; i < arguments.size(); ++i) {
        int taken = TakeScaleOption(arguments, &i, options);
        if (taken < 0) return 2;
        if (taken > 0) continue;
        if (arguments[i].size() > 1 && arguments[i][0] == '-')
            return UsageError("unknown option " + arguments[i]);
        if (!path->empty()) return UsageError(std::string("one ") + what + " file only");
        *path = arguments[i];
    }
    if (path->empty()) return UsageError(std::string("no ") + what + " file given");
    return 0;
}

} // namespace cli

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "command.h"
#include "config/configured_input.h"
#include "kestrolan.h"

namespace cli {

bool ParseInt(const std::string& text, int* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
    // A folder opens as a stream on some systems and then reads as empty.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines->push_back(line);
    }
    return true;
}

int ReportResult(const char* result) {
    const char* text = result ? result : "";
    std::printf("%s\n", text);
    std::fflush(stdout);
    return std::string(text) == "OK" ? 0 : 1;
}

std::string NothingReadReason() {
    const char* text = KestrolanLastReport();
    const nlohmann::json report = nlohmann::json::parse(text ? text : "", nullptr, false);
    if (!report.is_object() || !report.contains("error")) return "";
    return report["error"].get<std::string>();
}

int ReadCommandIni(const char* command, const std::string& path, ScalesIni* ini) {
    const std::string read = ProfilePath(path);
    if (int code = RefusePath(command, read)) return code;
    *ini = ReadScalesIni(read.c_str());
    if (ini->ScaleCount() > 0) return 0;
    std::fprintf(stderr, "kestrolan: %s: nothing was done: %s\n", command,
                 NoScalesProblem(path).c_str());
    return 1;
}

namespace {
int Refuse(const char* command, const std::string& problem) {
    if (problem.empty()) return 0;
    std::fprintf(stderr, "kestrolan: %s: %s\n", command, problem.c_str());
    return 2;
}
} // namespace

int RefuseFilesProblem(const char* command, const ConfiguredFiles& files) {
    return Refuse(command, FilesProblem(files));
}

int RefusePath(const char* command, const std::string& path) {
    return Refuse(command, PathProblem(path));
}

const char* const kCtrlCHelp =
    "Ctrl-C asks the running job to stop; the command then prints that job's result.\n";

} // namespace cli

#include "options.h"

#include <cstdio>

#include "command.h"
#include "config/scales_ini.h"
#include "kestrolan.h"

namespace cli {

Option Switch(const char* name, const char* help, bool* target) {
    return {name, "", help, [target](const std::string&) {
                *target = true;
                return std::string();
            }};
}

Option Text(const char* name, const char* value, const char* help, std::string* target) {
    return {name, value, help, [target](const std::string& text) {
                *target = text;
                return std::string();
            }};
}

Option Number(const char* name, const char* value, const char* help, int* target, int low, int high,
              bool* given) {
    return {name, value, help, [=](const std::string& text) {
                int number = 0;
                if (!ParseInt(text, &number) || number < low || number > high)
                    return text + " is not a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high);
                *target = number;
                if (given) *given = true;
                return std::string();
            }};
}

void SetHelp(OptionTable& table, const char* name, const char* help) {
    for (Option& option : table)
        if (option.name == name) option.help = help;
}

int UsageError(const std::string& command, const std::string& message) {
    if (command.empty())
        std::fprintf(stderr, "kestrolan: %s (try kestrolan --help)\n", message.c_str());
    else
        std::fprintf(stderr, "kestrolan: %s: %s (try kestrolan %s --help)\n", command.c_str(),
                     message.c_str(), command.c_str());
    return 2;
}

namespace {

const Option* Find(const OptionTable& table, const std::string& name) {
    for (const Option& option : table)
        if (option.name == name) return &option;
    return nullptr;
}

} // namespace

int ParseArguments(const char* command, const OptionTable& table,
                   const std::vector<std::string>& arguments, std::vector<std::string>* operands) {
    operands->clear();
    bool optionsEnd = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            operands->push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        const Option* option = Find(table, a);
        if (!option) return UsageError(command, "unknown option " + a);
        std::string value;
        if (!option->value.empty()) {
            if (i + 1 >= arguments.size())
                return UsageError(command, a + " needs a value (" + option->value + ")");
            value = arguments[++i];
        }
        const std::string refused = option->take(value);
        if (!refused.empty()) return UsageError(command, a + ": " + refused);
    }
    return 0;
}

int ParseWithOperands(const char* command, const OptionTable& table,
                      const std::vector<std::string>& arguments, size_t count, const char* what,
                      std::vector<std::string>* operands) {
    if (int code = ParseArguments(command, table, arguments, operands)) return code;
    if (operands->size() == count) return 0;
    if (count == 0) return UsageError(command, "takes no arguments, not " + (*operands)[0]);
    if (operands->empty()) return UsageError(command, std::string("no ") + what + " given");
    return UsageError(command, std::string("takes one ") + what + ", not " +
                                   std::to_string(operands->size()) + " arguments");
}

int ParseOptions(const char* command, const OptionTable& table,
                 const std::vector<std::string>& arguments) {
    std::vector<std::string> operands;
    return ParseWithOperands(command, table, arguments, 0, "", &operands);
}

void PrintHelp(const char* command, const char* operands, const char* about,
               const OptionTable& table, const char* after) {
    // Operands that start on a line of their own are further forms of the command.
    const bool spaced = operands && *operands && *operands != '\n';
    std::printf("usage: kestrolan %s%s%s%s\n", command, table.empty() ? "" : " [options]",
                spaced ? " " : "", operands ? operands : "");
    if (about && *about) std::printf("\n%s", about);
    if (!table.empty()) {
        std::printf("\noptions:\n");
        for (const Option& option : table) {
            std::string head = option.name + (option.value.empty() ? "" : " " + option.value);
            // The help's lines, the first beside the option (or below a long one).
            std::string help = option.help;
            size_t start = 0;
            bool first = true;
            if (head.size() > 18) {
                std::printf("  %s\n", head.c_str());
                first = false;
            }
            while (start <= help.size()) {
                size_t end = help.find('\n', start);
                if (end == std::string::npos) end = help.size();
                const std::string line = help.substr(start, end - start);
                std::printf("  %-18s  %s\n", first ? head.c_str() : "", line.c_str());
                first = false;
                start = end + 1;
            }
        }
    }
    if (after && *after) std::printf("\n%s", after);
    std::fflush(stdout);
}

// --- shared options -----------------------------------------------------------------------

namespace {

// What each job option does, in the order of the INI's keys (kIniJobOptionKeys).
const char* const kJobOptionHelp[kIniJobOptionCount] = {
    "time limit of one connection try, in seconds",
    "tries of a connection or reconnection",
    "time limit of one register's answer, in seconds",
    "scales served at once (0: as many as the process\ncan hold); the rest wait for a place",
};

} // namespace

void AddJobOptions(OptionTable& table, JobOptionValues* options) {
    static_assert(sizeof options->values / sizeof options->values[0] == kIniJobOptionCount,
                  "one value per job option");
    for (int i = 0; i < kIniJobOptionCount; ++i) {
        const IniJobOptionKey& key = kIniJobOptionKeys[i];
        // The INI's key as an option: connect_seconds is --connect-seconds.
        std::string name = std::string("--") + key.key;
        for (char& c : name)
            if (c == '_') c = '-';
        const std::string help = std::string(kJobOptionHelp[i]) + "\n(" + std::to_string(key.low) +
                                 " to " + std::to_string(key.high) + ", default " +
                                 std::to_string(KestrolanGetOption(key.option)) + ")";
        Option option = Number("", "N", "", &options->values[i], static_cast<int>(key.low),
                               static_cast<int>(key.high), &options->given[i]);
        option.name = name;
        option.help = help;
        table.push_back(std::move(option));
    }
}

bool ApplyJobOptions(const JobOptionValues& options) {
    for (int i = 0; i < kIniJobOptionCount; ++i) {
        if (!options.given[i]) continue;
        if (KestrolanSetOption(kIniJobOptionKeys[i].option, options.values[i]) != 0) {
            std::fprintf(stderr, "kestrolan: the library refused %s=%d\n", kIniJobOptionKeys[i].key,
                         options.values[i]);
            return false;
        }
    }
    return true;
}

int ConnectSeconds(const JobOptionValues& options) {
    for (int i = 0; i < kIniJobOptionCount; ++i) {
        if (kIniJobOptionKeys[i].option != KESTROLAN_OPTION_CONNECT_SECONDS) continue;
        if (options.given[i]) return options.values[i];
        return static_cast<int>(KestrolanGetOption(KESTROLAN_OPTION_CONNECT_SECONDS));
    }
    return 10;
}

void AddSendOptions(OptionTable& table, SendOptions* options) {
    table.push_back(Text("--report", "FILE",
                         "write the job's report (JSON: the job, then per scale its\n"
                         "outcome, total, accepted, retries...) to FILE when the job is over",
                         &options->reportPath));
    table.push_back(Switch("--quiet",
                           "show no progress on standard error (by default: a display\n"
                           "updated in place on a terminal, else a line per step of each\n"
                           "scale)",
                           &options->quiet));
    AddJobOptions(table, &options->job);
}

void AddScaleOptions(OptionTable& table, ScaleOptions* options) {
    table.push_back(Text("--ini", "FILE",
                         "scales INI file (default kestrolanScales.ini): section [config]\n"
                         "with scales, showWindow, closeTime; sections [scale01], [scale02]...\n"
                         "with MasterAddress, IpAddress, TxPort, RxPort, Model, Display,\n"
                         "Sections, Group, LogsPath",
                         &options->iniPath));
    table.push_back(Number("--show-window", "N",
                           "show the progress window when N is not 0 (default: the INI's)",
                           &options->showWindow, INT32_MIN, INT32_MAX, &options->showWindowGiven));
    table.push_back(Number("--close-time", "S",
                           "seconds the window stays open after the job, -1 until closed\n"
                           "(default: the INI's)",
                           &options->closeTime, INT32_MIN, INT32_MAX, &options->closeTimeGiven));
    AddSendOptions(table, &options->send);
}

void AddDryRun(OptionTable& table, bool* dryRun, const char* help) {
    table.push_back(Switch("--dry-run",
                           help ? help
                                : "connect nothing: print each register as each scale would\n"
                                  "receive it, field by field",
                           dryRun));
}

} // namespace cli

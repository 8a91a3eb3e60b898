// "status": which scales of the INI file answer, all at once, through the communication library
// bound as the library's workers bind it.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "link/link_library.h"
#include "platform/platform.h"

namespace cli {
namespace {

struct StatusOptions {
    std::string iniPath = "kestrolanScales.ini";
    bool json = false;
    JobOptionValues job;
};

OptionTable StatusTable(StatusOptions* o) {
    OptionTable table;
    table.push_back(
        Text("--ini", "FILE", "scales INI file (default kestrolanScales.ini)", &o->iniPath));
    table.push_back(Switch("--json", "print the answers as JSON", &o->json));
    AddJobOptions(table, &o->job);
    SetHelp(table, "--connect-seconds",
            "time limit of the connection try, in seconds (1 to 60,\n"
            "default the library's option, 10 unless set)");
    return table;
}

struct ScaleAnswer {
    const ScaleConfig* scale = nullptr;
    const LinkLibrary* link = nullptr;
    int seconds = 10;
    int code = 0;
    double milliseconds = 0;
};

unsigned long AskScale(void* argument) {
    ScaleAnswer& a = *static_cast<ScaleAnswer*>(argument);
    // The first connection of a send: the address cut to 19 characters, RxPort, one try.
    char ip[20];
    std::snprintf(ip, sizeof ip, "%.19s", a.scale->IpAddress ? a.scale->IpAddress : "");
    const char* logs = a.scale->LogsPath ? a.scale->LogsPath : "";
    int64_t start = platform::PerformanceCounter();
    a.code = a.link->ClientConnectEx2(ip, a.scale->RxPort, logs, a.seconds);
    int64_t end = platform::PerformanceCounter();
    a.milliseconds = double(end - start) * 1000.0 / double(platform::PerformanceFrequency());
    if (a.code > 0) a.link->ClientCloseEx2(a.code, logs);
    return 0;
}

void PrintAnswers(const std::vector<ScaleAnswer>& answers, int answered, bool json) {
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (size_t i = 0; i < answers.size(); ++i) {
            const ScaleAnswer& a = answers[i];
            nlohmann::ordered_json entry;
            entry["index"] = i;
            entry["masterAddress"] = a.scale->MasterAddress;
            entry["address"] = a.scale->IpAddress ? a.scale->IpAddress : "";
            entry["port"] = a.scale->RxPort;
            entry["answered"] = a.code > 0;
            entry["ms"] = a.milliseconds;
            entry["code"] =
                a.code > 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(a.code);
            list.push_back(std::move(entry));
        }
        nlohmann::ordered_json document;
        document["scales"] = std::move(list);
        document["answered"] = answered;
        document["total"] = answers.size();
        std::printf("%s\n", document.dump().c_str());
    } else {
        std::printf("%-6s %-7s %-20s %-6s %-9s %9s  %s\n", "scale", "master", "address", "port",
                    "answered", "ms", "code");
        for (size_t i = 0; i < answers.size(); ++i) {
            const ScaleAnswer& a = answers[i];
            char code[16] = "";
            if (a.code <= 0) std::snprintf(code, sizeof code, "%d", a.code);
            std::printf("%-6zu %-7d %-20.19s %-6d %-9s %9.1f  %s\n", i + 1, a.scale->MasterAddress,
                        a.scale->IpAddress ? a.scale->IpAddress : "", a.scale->RxPort,
                        a.code > 0 ? "yes" : "no", a.milliseconds, code);
        }
        std::printf("%d of %zu scale(s) answered\n", answered, answers.size());
    }
    std::fflush(stdout);
}

int StatusRun(const std::vector<std::string>& arguments) {
    StatusOptions o;
    if (int code = ParseOptions("status", StatusTable(&o), arguments)) return code;
    if (!ApplyJobOptions(o.job)) return 2;
    ScalesIni ini;
    if (int code = ReadCommandIni("status", o.iniPath, &ini)) return code == 1 ? 2 : code;
    const LinkLibrary link;
    if (link.status != LinkLibrary::Loaded) {
        std::printf("No Wirex.dll\n");
        return 1;
    }
    std::vector<ScaleAnswer> answers(size_t(ini.ScaleCount()));
    std::vector<platform::Thread*> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        answers[i].scale = &ini.scales[i];
        answers[i].link = &link;
        answers[i].seconds = ConnectSeconds(o.job);
        platform::Thread* thread = platform::StartThread(AskScale, &answers[i]);
        if (thread)
            threads.push_back(thread);
        else
            AskScale(&answers[i]);
    }
    platform::JoinThreads(threads.data(), int(threads.size()));

    int answered = 0;
    for (const ScaleAnswer& a : answers)
        answered += a.code > 0;
    PrintAnswers(answers, answered, o.json);
    return answered == int(answers.size()) ? 0 : 1;
}

void StatusHelp() {
    StatusOptions o;
    PrintHelp("status", "",
              "Connects to every scale of the INI file at once through the communication\n"
              "library, on the port a send connects to first (RxPort), one try each within the\n"
              "connect seconds, and closes again. Prints who answered, in how many\n"
              "milliseconds, and the code of those that did not. The other options are set for\n"
              "the library as for a send.\n",
              StatusTable(&o),
              "Exits 0 only when every scale answered, 1 otherwise (also without the\n"
              "communication library), 2 on usage errors and an INI file without scales.\n");
}

} // namespace

const Command kStatusCommand = {"status", "which scales of the INI file answer", StatusRun,
                                StatusHelp};

} // namespace cli

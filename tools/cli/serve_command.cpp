// "serve": the shop agent. Runs a sync of the configured files on a schedule and whenever the
// items file changes, keeps the last job reports and each scale's state beside the INI, and
// serves them (a dashboard, JSON, server-sent events, metrics) on 127.0.0.1 until SIGTERM or
// Ctrl-C, which cancels a running job and keeps its report.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif

#include "command.h"
#include "kestrolan.h"
#include "platform/platform.h"
#include "serve/agent.h"
#include "serve/agent_files.h"
#include "serve/agent_token.h"
#include "serve/http_api.h"
#include "serve/http_server.h"

namespace cli {
namespace {

struct ServeOptions {
    std::string iniPath = "kestrolanScales.ini";
    std::string itemsPath; // default: beside the INI
    bool extended = false;
    std::string every;                     // minutes; "" or "0": no schedule
    std::string listen = "127.0.0.1:8479"; // ADDRESS:PORT
    std::string tokenFile;                 // default: in the agent's folder
    std::string keepJobs = "50";
    std::string settleSeconds = "2";
    // The library's options of every job; "" leaves the library's default.
    std::string connectSeconds, connectTries, answerSeconds, maxWorkers;
};

// One option: its name on the command line, its key in the INI's [config] (null: none), and
// where its text goes. The command line wins over the INI.
struct ServeOption {
    const char* name;
    const char* iniKey;
    // A pointer to a member, so that one row serves both the option's setter in ServeTable and the
    // INI lookup in ParseServeOptions.
    std::string ServeOptions::*target;
};

const ServeOption kOptions[] = {
    {"--ini", nullptr, &ServeOptions::iniPath},
    {"--items", "items", &ServeOptions::itemsPath},
    {"--every", "every", &ServeOptions::every},
    {"--listen", "listen", &ServeOptions::listen},
    {"--token-file", "token_file", &ServeOptions::tokenFile},
    {"--keep-jobs", "keep_jobs", &ServeOptions::keepJobs},
    {"--settle-seconds", "settle_seconds", &ServeOptions::settleSeconds},
    {"--connect-seconds", nullptr, &ServeOptions::connectSeconds},
    {"--connect-tries", nullptr, &ServeOptions::connectTries},
    {"--answer-seconds", nullptr, &ServeOptions::answerSeconds},
    {"--max-workers", nullptr, &ServeOptions::maxWorkers},
};

void ServeHelp() {
    std::printf(
        "usage: kestrolan serve [options]\n\n"
        "Runs as the shop's agent until SIGTERM or Ctrl-C: syncs the scales of the INI with the\n"
        "items file (each scale is sent only what its ledger lacks) on a schedule and whenever\n"
        "the file's content changes (once it has stopped changing), one job at a time, and\n"
        "serves a dashboard and JSON of the scales and the recent jobs over HTTP.\n\n"
        "options (those with a key in brackets may also be given in the INI's [config];\n"
        "the command line wins):\n"
        "  --ini FILE             scales INI file (default kestrolanScales.ini)\n"
        "  --items FILE           items file [items] (default: kestrolanItems.txt beside the\n"
        "                         INI, kestrolanItems2.txt with --extended)\n"
        "  --extended             the items file is an extended one (as DataSync2 reads it)\n"
        "  --every MINUTES        also sync every MINUTES minutes [every] (a fraction is\n"
        "                         allowed; default 0: only when the file changes or is asked)\n"
        "  --listen ADDRESS:PORT  where to serve [listen] (default 127.0.0.1:8479; port 0:\n"
        "                         any free port, printed at start)\n"
        "  --token-file FILE      the token that POST requests need [token_file] (default\n"
        "                         kestrolanAgent/token beside the INI; made at first start,\n"
        "                         readable by its owner only)\n"
        "  --keep-jobs N          job reports kept [keep_jobs] (default 50)\n"
        "  --settle-seconds S     the items file counts as saved when two reads S seconds\n"
        "                         apart find the same content [settle_seconds] (default 2)\n"
        "  --connect-seconds S, --connect-tries N, --answer-seconds S, --max-workers N\n"
        "                         the library's options of every job (the INI's\n"
        "                         connect_seconds... keys are read by the sync itself)\n\n"
        "The agent keeps its files in kestrolanAgent beside the INI: the last job reports\n"
        "(jobs/), the scales' state (state.json) and the token.\n");
}

// Takes the whole text or nothing: "2.5" gives 2.5, while "5m" fails because strtod stops at the
// m. Both bounds are allowed values, and *value is left as it was on failure.
bool ParseNumber(const std::string& text, double low, double high, double* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The range test is written as a negated "inside" so that NaN, for which both comparisons are
    // false, is refused too. Text that is no number at all leaves end at its first character,
    // which fails the second test.
    if (errno != 0 || *end != '\0' || !(v >= low && v <= high)) return false;
    *value = v;
    return true;
}

std::string IniValue(const std::string& ini, const char* key) {
    char value[1024] = "";
    platform::ProfileString("config", key, "", value, sizeof value, ini.c_str());
    return value;
}

int ParseServeOptions(const std::vector<std::string>& arguments, ServeOptions* options) {
    std::vector<bool> given(sizeof kOptions / sizeof kOptions[0], false);
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--extended") {
            options->extended = true;
            continue;
        }
        size_t found = 0;
        while (found < given.size() && a != kOptions[found].name)
            ++found;
        if (found == given.size()) return UsageError("unknown option or argument " + a);
        if (i + 1 >= arguments.size()) return UsageError(a + " needs a value");
        options->*kOptions[found].target = arguments[++i];
        given[found] = true;
    }
    options->iniPath = serve::AbsolutePath(options->iniPath);
    for (size_t o = 0; o < given.size(); ++o) {
        if (given[o] || !kOptions[o].iniKey) continue;
        std::string value = IniValue(options->iniPath, kOptions[o].iniKey);
        if (!value.empty()) options->*kOptions[o].target = value;
    }
    return 0;
}

#if defined(_WIN32)
HANDLE stopEvent = nullptr;
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT &&
        type != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    SetEvent(stopEvent);
    return TRUE;
}
#endif

// The stop request, taken on the command's own thread: on POSIX SIGTERM and SIGINT are blocked
// in every thread (the agent's threads are made after this and inherit the mask) and waited
// for with sigwait; nothing runs in a signal handler.
class StopSignal {
  public:
    StopSignal() {
#if defined(_WIN32)
        // Manual reset and not set at first: a Ctrl-C that comes while the agent is still starting
        // leaves the event set, and Wait then returns at once.
        stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
        std::signal(SIGPIPE, SIG_IGN); // a listener that left is seen by the failed write
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGHUP);
        // A blocked signal stays pending, so one sent during the start is not lost but taken by
        // the first sigwait.
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
#endif
    }
    // Returns the signal's name once one came.
    const char* Wait() {
#if defined(_WIN32)
        WaitForSingleObject(stopEvent, INFINITE);
        return "Ctrl-C";
#else
        int number = 0;
        // sigwait returns an error number rather than setting errno; a failed wait is tried again,
        // so number is valid after the loop.
        while (sigwait(&set_, &number) != 0) {
        }
        return number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : "SIGHUP";
#endif
    }

  private:
#if !defined(_WIN32)
    sigset_t set_;
#endif
};

// The user pointer is the Agent that RunServe registers. The agent must live as long as the
// registration, which is why RunServe clears the callback on each way out after setting it.
void OnLibraryEvent(const KestrolanEvent* event, void* user) {
    if (event) static_cast<serve::Agent*>(user)->HandleEvent(*event);
}

int SetLibraryOption(const std::string& text, const char* name, int32_t option) {
    if (text.empty()) return 0;
    double value = 0;
    if (!ParseNumber(text, 0, 100000, &value) || value != static_cast<int64_t>(value) ||
        KestrolanSetOption(option, static_cast<int64_t>(value)) != 0)
        return UsageError(std::string(name) + ": out of range: " + text);
    return 0;
}

int RunServe(const std::vector<std::string>& arguments) {
    ServeOptions options;
    if (int code = ParseServeOptions(arguments, &options)) return code;

    serve::AgentOptions agentOptions;
    agentOptions.iniPath = options.iniPath;
    agentOptions.format =
        options.extended ? KESTROLAN_FORMAT_EXTENDED_ITEMS : KESTROLAN_FORMAT_ITEMS;
    const std::string iniFolder = serve::AbsolutePath(options.iniPath + "/..");
    agentOptions.itemsPath = serve::AbsolutePath(
        options.itemsPath.empty()
            ? serve::InFolder(iniFolder,
                              options.extended ? "kestrolanItems2.txt" : "kestrolanItems.txt")
            : options.itemsPath);
    agentOptions.folder = serve::AgentFolder(options.iniPath);
    double every = 0, keep = 0, settle = 0;
    if (!options.every.empty() && !ParseNumber(options.every, 0, 60 * 24 * 366, &every))
        return UsageError("--every: not a number of minutes: " + options.every);
    if (!ParseNumber(options.keepJobs, 1, 100000, &keep))
        return UsageError("--keep-jobs: not a number from 1 to 100000: " + options.keepJobs);
    if (!ParseNumber(options.settleSeconds, 0.05, 3600, &settle))
        return UsageError("--settle-seconds: not a number from 0.05 to 3600: " +
                          options.settleSeconds);
    agentOptions.everyMinutes = every;
    agentOptions.keepJobs = static_cast<size_t>(keep);
    agentOptions.settleMilliseconds = static_cast<int>(settle * 1000);
    if (SetLibraryOption(options.connectSeconds, "--connect-seconds",
                         KESTROLAN_OPTION_CONNECT_SECONDS) ||
        SetLibraryOption(options.connectTries, "--connect-tries", KESTROLAN_OPTION_CONNECT_TRIES) ||
        SetLibraryOption(options.answerSeconds, "--answer-seconds",
                         KESTROLAN_OPTION_ANSWER_SECONDS) ||
        SetLibraryOption(options.maxWorkers, "--max-workers", KESTROLAN_OPTION_MAX_WORKERS))
        return 2;
    std::string host;
    int port = 0;
    if (!serve::ParseListen(options.listen, &host, &port))
        return UsageError("--listen: not ADDRESS:PORT: " + options.listen);
    if (!serve::MakeFolders(agentOptions.folder)) {
        std::fprintf(stderr, "kestrolan serve: cannot make %s\n", agentOptions.folder.c_str());
        return 1;
    }
    const std::string tokenPath = options.tokenFile.empty()
                                      ? serve::InFolder(agentOptions.folder, "token")
                                      : serve::AbsolutePath(options.tokenFile);
    std::string token, error;
    if (!serve::LoadOrMakeToken(tokenPath, &token, &error)) {
        std::fprintf(stderr, "kestrolan serve: %s\n", error.c_str());
        return 1;
    }

    StopSignal stop; // before any thread starts
    serve::Agent agent(agentOptions, serve::ExportedLibrary());
    KestrolanSetEventCallback(OnLibraryEvent, &agent);
    if (!agent.Start(&error)) {
        KestrolanSetEventCallback(nullptr, nullptr);
        std::fprintf(stderr, "kestrolan serve: %s\n", error.c_str());
        return 1;
    }
    serve::HttpServer server(agent, token);
    if (!server.Start(host, port, &error)) {
        agent.Stop();
        KestrolanSetEventCallback(nullptr, nullptr);
        std::fprintf(stderr, "kestrolan serve: %s\n", error.c_str());
        return 1;
    }
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::fprintf(stderr, "kestrolan serve: listening on http://%s:%d/\n", shown.c_str(),
                 server.Port());
    std::fprintf(stderr, "kestrolan serve: scales %s, items %s, token in %s\n",
                 agentOptions.iniPath.c_str(), agentOptions.itemsPath.c_str(), tokenPath.c_str());
    std::fflush(stderr);

    const char* signal = stop.Wait();
    std::fprintf(stderr, "kestrolan serve: %s: stopping\n", signal);
    server.Stop();
    agent.Stop();
    KestrolanSetEventCallback(nullptr, nullptr);
    std::fprintf(stderr, "kestrolan serve: stopped\n");
    return 0;
}

} // namespace

const Command kServeCommand = {"serve",
                               "the shop agent: syncs on a schedule and on file changes, "
                               "serves a dashboard",
                               RunServe, ServeHelp};

} // namespace cli

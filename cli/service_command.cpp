// "service": the shop agent as a Windows service. install registers "kestrolan service run"
// with the serve options (made absolute) under a name, uninstall removes it, start, stop and
// status act on it; run is what the Service Control Manager starts. On other systems the agent
// runs as their own service (the systemd unit), and the command says so.
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "agent_host.h"
#include "command.h"
#if defined(_WIN32)
#include "agent/service/service_control_win32.h"
#include "agent/service/service_main_win32.h"
#include "agent/service/service_messages.h"
#endif

namespace cli {
namespace {

constexpr char kDefaultName[] = "Kestrolan";

const char kAbout[] =
    "Runs the shop agent (kestrolan serve) as a Windows service, started with the system and\n"
    "restarted after a failure (10 s, 30 s, then 60 s). Changing a service needs an\n"
    "administrator.\n\n"
    "  install [--name NAME] [serve options]  registers the service (automatic start) with the\n"
    "                                         serve options, every path made absolute; without\n"
    "                                         --ini, kestrolanScales.ini of the current folder\n"
    "  uninstall [--name NAME]                stops it and removes it (its files stay)\n"
    "  start | stop [--name NAME]             starts or stops it and waits until it has (a stop\n"
    "                                         cancels a running job and keeps its report)\n"
    "  status [--name NAME]                   says whether it runs (exit 0) or not (exit 3)\n"
    "  run --name NAME [serve options]        what the Service Control Manager starts\n\n"
    "The default NAME is Kestrolan. The service writes its start, its stop and every failed\n"
    "job to the Application event log under the source NAME.\n";
// Said returns the codes of the service functions unchanged as exit codes, so this list has to
// agree with them.
const char kAfter[] =
    "exit codes: 0 done, 1 the system refused (the message says why), 2 usage, 3 not running,\n"
    "4 not an administrator, 5 the name is taken, 6 the service of that name is not a Kestrolan\n"
    "agent (left alone), 7 no service of that name.\n"
    "On Linux the agent runs as the systemd unit kestrolan-serve.service.\n";

void ServiceHelp() {
    std::printf("usage: kestrolan service install|uninstall|start|stop|status [--name NAME] "
                "[serve options]\n\n%s\n%s",
                kAbout, kAfter);
    std::fflush(stdout);
}

// The name becomes a service's key and an event log source's: letters, digits, '-', '_', '.'.
bool IsServiceName(const std::string& name) {
    // The limit of 80 is repeated in TakeName's message; change both together.
    if (name.empty() || name.size() > 80) return false;
    for (char c : name) {
        // The ranges are spelled out so that the answer does not depend on the locale, as isalnum
        // would: an accented letter is refused everywhere.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

// Takes "--name NAME" out of the arguments; the rest are left for serve.
int TakeName(std::vector<std::string>* arguments, std::string* name) {
    *name = kDefaultName;
    // Looks for the first --name wherever it stands among the arguments. Without one the default
    // name stays, and it passes through the same check below.
    for (size_t i = 0; i < arguments->size(); ++i) {
        if ((*arguments)[i] != "--name") continue;
        if (i + 1 >= arguments->size()) return UsageError("service", "--name needs a value (NAME)");
        *name = (*arguments)[i + 1];
        // Removes the option and its value together. The positions behind them shift, and the loop
        // ends here, so `i` is not used again.
        arguments->erase(arguments->begin() + i, arguments->begin() + i + 2);
        break;
    }
    if (!IsServiceName(*name))
        return UsageError("service", "--name: letters, digits, '-', '_' and '.' only, at most 80, "
                                     "not " +
                                         *name);
    return 0;
}

#if defined(_WIN32)

std::string ThisProgram() {
    char path[MAX_PATH * 2] = "";
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // GetModuleFileNameA gives 0 on failure and the full buffer size when the path was cut off.
    // Both become an empty string, which RunService reports, so that a service is not registered
    // with a truncated path.
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

// Prints the message and hands the code back as the exit code. "Not running" goes to standard
// output like a success, because it is an answer to status and not a failure.
int Said(int code, const std::string& message) {
    std::fprintf(code == 0 || code == serve::kServiceNotRunning ? stdout : stderr,
                 "kestrolan service: %s\n", message.c_str());
    return code;
}

// The agent in the service: its messages and failed jobs to the event log.
int RunInService(const std::string& name, const std::vector<std::string>& arguments) {
    // The closure refers to `name` and `arguments` of the caller and runs the whole agent, from
    // start to stop, within one session.
    return serve::RunAsService(name, [&](serve::ServiceSession& session) {
        serve::KeepRecovery(name);
        // Tells a failed start from later messages: RunAgent reports both through `say`, and only
        // `serving` marks the point between them.
        bool serving = false;
        AgentHost host;
        host.say = [&](const std::string& message) {
            if (serving)
                session.Log().Information("Kestrolan agent " + name + ": " + message);
            else
                session.Log().Error("Kestrolan agent " + name + " could not start: " + message);
        };
        // RunAgent calls this once everything has started, so the session is told Running only
        // when the server already listens. The flag is set first, so that later messages, such as
        // the one about stopping, are logged as information.
        host.serving = [&](const std::vector<std::string>& lines) {
            std::string text = "Kestrolan agent " + name + " started";
            for (const std::string& line : lines)
                text += "\r\n" + line;
            serving = true;
            session.Log().Information(text);
            session.Running();
        };
        // Set apart from `say` because the agent may log before `serving` is true; through `say`
        // such a line would be written as a failed start.
        host.log = [&](const std::string& line) {
            session.Log().Information("Kestrolan agent " + name + ": " + line);
        };
        // Lets the service start while the INI or the items file cannot be read yet, as
        // --wait-for-files does for serve; otherwise RunAgent would return 2.
        host.waitForFiles = true;
        host.waitForStop = [&] { return session.WaitForStop(); };
        host.jobDone = [&](const serve::JobRecord& job) {
            // An empty text means that there is nothing to report, so only jobs with a failure
            // text reach the event log.
            const std::string failed = serve::FailedJobText(job);
            if (!failed.empty()) session.Log().Error(failed);
        };
        return RunAgent(arguments, host);
    });
}

#endif

// Checks the action, the name and the leftover arguments in that order on every system, so usage
// errors come before the notice that ends the command outside Windows.
int RunService(const std::vector<std::string>& given) {
    if (given.empty())
        return UsageError("service", "no action given (install, uninstall, start, "
                                     "stop, status)");
    const std::string action = given[0];
    std::vector<std::string> arguments(given.begin() + 1, given.end());
    const bool known = action == "install" || action == "uninstall" || action == "start" ||
                       action == "stop" || action == "status" || action == "run";
    if (!known) return UsageError("service", "unknown action " + action);
    std::string name;
    if (int code = TakeName(&arguments, &name)) return code;
    // What TakeName leaves over is passed on for install and run; for the other actions a single
    // leftover argument is an error.
    const bool takesServeOptions = action == "install" || action == "run";
    if (!takesServeOptions && !arguments.empty())
        return UsageError("service", action + " takes only --name, not " + arguments[0]);
#if defined(_WIN32)
    std::string message;
    if (action == "run") return RunInService(name, arguments);
    if (action == "install") {
        std::vector<std::string> absolute;
        // Checks the serve options as well as making their paths absolute, so nothing is
        // registered when they are refused.
        if (int code = AbsoluteServeArguments(arguments, &absolute)) return code;
        const std::string program = ThisProgram();
        if (program.empty()) return Said(1, "cannot find this program's own path");
        // `message` is filled by the inner call. Said takes it by reference, so it reads the
        // filled text whatever the order in which the arguments are evaluated; taken by value, it
        // could be copied while still empty.
        return Said(serve::InstallAgentService(name, program, absolute, &message), message);
    }
    if (action == "uninstall") return Said(serve::UninstallAgentService(name, &message), message);
    if (action == "start") return Said(serve::StartAgentService(name, &message), message);
    if (action == "stop") return Said(serve::StopAgentService(name, &message), message);
    return Said(serve::AgentServiceStatus(name, &message), message);
#else
    // Names the systemctl command that matches the action: install becomes "enable --now",
    // uninstall "disable --now" and run "start", while start, stop and status have the same word
    // there.
    std::fprintf(stderr,
                 "kestrolan: service: the service commands are for Windows. Here the agent runs "
                 "as the systemd unit\nkestrolan-serve.service (packaging/kestrolan-serve.service"
                 ", installed by the .deb): systemctl %s kestrolan-serve\n",
                 action == "install"     ? "enable --now"
                 : action == "uninstall" ? "disable --now"
                 : action == "run"       ? "start"
                                         : action.c_str());
    return 2;
#endif
}

} // namespace

const Command kServiceCommand = {"service",
                                 "the shop agent as a Windows service: install, uninstall, "
                                 "start, stop, status",
                                 RunService, ServiceHelp};

} // namespace cli

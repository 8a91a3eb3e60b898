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

#include "agent_host.h"
#include "chain_options.h"
#include "command.h"
#include "kestrolan.h"
#include "platform/platform.h"
#include "agent/agent.h"
#include "agent/agent_files.h"
#include "agent/agent_token.h"
#include "agent/http_api.h"
#include "agent/http_server.h"

namespace cli {
namespace {

// Numbers are kept as text because the INI may supply them too: ParseServeOptions fills in what
// the command line left out, and PrepareAgent converts and checks afterwards, so both sources meet
// the same limits.
struct ServeOptions {
    std::string iniPath = "kestrolanScales.ini";
    std::string itemsPath; // default: beside the INI
    bool extended = false;
    bool waitForFiles = false;             // start without readable files, and wait for them
    std::string every;                     // minutes; "" or "0": no schedule
    std::string listen = "127.0.0.1:8479"; // ADDRESS:PORT
    std::string tokenFile;                 // default: in the agent's folder
    std::string keepJobs = "50";
    std::string settleSeconds = "2";
    std::string allowHosts;     // names besides the address and localhost, comma-separated
    JobOptionValues job;        // the library's options of every job
    BrokerCommandOptions chain; // --mqtt...: the link to the chain's broker
};

// The options that the INI's [config] may also give, by their key there; the command line wins.
struct IniBacked {
    const char* name;
    const char* iniKey;
    // A pointer to member, so that this one constant table can fill any ServeOptions object.
    std::string ServeOptions::*target;
};
// The order matters: kHelps, kValues and the `given` flags are read with the index of this table.
// A new entry needs its text at the same position in both arrays, since ServeTable reads as many
// of them as there are entries here.
const IniBacked kIniBacked[] = {
    {"--items", "items", &ServeOptions::itemsPath},
    {"--every", "every", &ServeOptions::every},
    {"--listen", "listen", &ServeOptions::listen},
    {"--token-file", "token_file", &ServeOptions::tokenFile},
    {"--keep-jobs", "keep_jobs", &ServeOptions::keepJobs},
    {"--settle-seconds", "settle_seconds", &ServeOptions::settleSeconds},
    {"--allow-host", "allow_host", &ServeOptions::allowHosts},
};

const char* const kHelps[] = {
    "the items file [items] (default: kestrolanItems.txt beside the\nINI, kestrolanItems2.txt "
    "with --extended)",
    "also sync every MINUTES minutes [every] (a fraction is allowed;\ndefault 0: only when the "
    "file changes or a sync is asked for)",
    "where to serve [listen] (default 127.0.0.1:8479; port 0: any\nfree port, printed at start)",
    "the token that POST requests need [token_file] (default\nkestrolanAgent/token beside the INI; "
    "made at the first start,\nreadable by its owner only)",
    "job reports kept [keep_jobs] (default 50)",
    "the items file counts as saved when two reads S seconds apart\nfind the same content "
    "[settle_seconds] (default 2)",
    "names that a request's Host may give besides the listening\naddress and localhost, "
    "comma-separated [allow_host] (a request\nwith another Host gets 421: another site's page "
    "cannot read the\nagent through a name of its own that points here)",
};
const char* const kValues[] = {"FILE", "MINUTES", "ADDRESS:PORT", "FILE", "N", "S", "NAME[,NAME]"};

// `given` gets one flag for each kIniBacked entry, set when its option is parsed. The table keeps
// pointers to `o` and `given`, so both must outlive it.
OptionTable ServeTable(ServeOptions* o, std::vector<bool>* given) {
    OptionTable table;
    table.push_back(
        Text("--ini", "FILE", "scales INI file (default kestrolanScales.ini)", &o->iniPath));
    table.push_back(Switch(
        "--extended", "the items file is an extended one (as DataSync2 reads it)", &o->extended));
    table.push_back(Switch("--wait-for-files",
                           "start even when the INI or the items file cannot be read yet, and\n"
                           "wait for them (shown on the page and logged); without it such a\n"
                           "start is refused with exit code 2",
                           &o->waitForFiles));
    // Sized before the loop, which takes its bound from it. All flags start false, which leaves an
    // option that is not on the command line open to the INI.
    given->assign(sizeof kIniBacked / sizeof kIniBacked[0], false);
    for (size_t i = 0; i < given->size(); ++i) {
        std::string* target = &(o->*kIniBacked[i].target);
        // `target`, `given` and `i` are captured by value: the closure runs during parsing, when
        // the loop's own variables are gone.
        table.push_back(Option{kIniBacked[i].name, kValues[i], kHelps[i],
                               [target, given, i](const std::string& value) {
                                   *target = value;
                                   (*given)[i] = true;
                                   return std::string();
                               }});
    }
    AddJobOptions(table, &o->job);
    AddBrokerOptions(table, &o->chain, true);
    return table;
}

const char kAbout[] =
    "Runs as the shop's agent until SIGTERM or Ctrl-C: syncs the scales of the INI with the\n"
    "items file (each scale is sent only what its ledger lacks) on a schedule and whenever\n"
    "the file's content changes (once it has stopped changing), one job at a time, and\n"
    "serves a dashboard and JSON of the scales and the recent jobs over HTTP. An option\n"
    "with a key in brackets may also be given in the INI's [config]; the command line wins.\n"
    "The INI's connect_seconds... keys are read by the sync itself.";
const char kAfter[] =
    "The agent keeps its files in kestrolanAgent beside the INI: the last job reports\n"
    "(jobs/), the scales' state (state.json) and the token.\n";

void ServeHelp() {
    ServeOptions options;
    std::vector<bool> given;
    PrintHelp("serve", "", kAbout, ServeTable(&options, &given), kAfter);
}

// Accepts the text only when all of it is one number from `low` to `high`, both included;
// otherwise `*value` is left as it was. With 0.05 to 3600, "2.5" passes and "2s" fails, because
// strtod stops at the 's' and `*end` is not the terminating zero.
bool ParseNumber(const std::string& text, double low, double high, double* value) {
    if (text.empty()) return false;
    // strtod reports a range error through errno and does not clear it on success, so an error
    // left from earlier would refuse a good number.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The range test is a negated "inside" test so that NaN, which strtod reads from "nan", is
    // refused: both comparisons are false for it.
    if (errno != 0 || *end != '\0' || !(v >= low && v <= high)) return false;
    *value = v;
    return true;
}

int ParseServeOptions(const std::vector<std::string>& arguments, ServeOptions* options) {
    std::vector<bool> given;
    if (int code = ParseOptions("serve", ServeTable(options, &given), arguments)) return code;
    // Made absolute first, because the INI is read through this path and PrepareAgent derives the
    // default items file and the agent's folder from it.
    options->iniPath = serve::AbsolutePath(options->iniPath);
    const platform::Profile ini(options->iniPath.c_str());
    for (size_t i = 0; i < given.size(); ++i) {
        // The flag decides, not the value, so an option that repeats its default on the command
        // line still wins over the INI.
        if (given[i]) continue;
        char value[1024] = "";
        ini.String("config", kIniBacked[i].iniKey, "", value, sizeof value);
        // A key that is missing or empty leaves the default standing: `keepJobs` stays "50".
        if (value[0]) options->*kIniBacked[i].target = value;
    }
    FillBrokerOptionsFromIni(ini, &options->chain);
    return 0;
}

#if defined(_WIN32)
// At namespace scope because a console handler is passed nothing but the event type.
HANDLE stopEvent = nullptr;
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT &&
        type != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    // Windows calls the handler on a thread of its own, so it only sets the event that Wait blocks
    // on; the stopping is done on the command's thread.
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
        // The event must exist before the handler that sets it is installed. It is a manual-reset
        // one, so a Ctrl-C during the start is kept and Wait then returns at once.
        stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
        std::signal(SIGPIPE, SIG_IGN); // a listener that left is seen by the failed write
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGHUP);
        // A blocked signal stays pending, so one that comes while the agent is still starting is
        // kept for sigwait. Left unblocked, its default action would end the process without the
        // stopping steps of RunAgent.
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
        // sigwait returns 0 on success and an error number otherwise, so `number` is read only
        // after a 0.
        while (sigwait(&set_, &number) != 0) {
        }
        // `set_` holds three signals, so what is neither SIGTERM nor SIGINT is SIGHUP.
        return number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : "SIGHUP";
#endif
    }

  private:
#if !defined(_WIN32)
    sigset_t set_;
#endif
};

// Splits at commas, trims spaces at both ends of a name and drops empty names: " shop, till 2,,"
// gives "shop" and "till 2".
std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    size_t at = 0;
    // `at` may equal the size, after a trailing comma or for an empty list; substr accepts that
    // and gives an empty name, and the next step goes past the end.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        std::string name = list.substr(at, comma - at);
        // For a name of spaces alone this finds npos and erases everything. The next line then
        // finds npos in the empty string, and npos + 1 wraps to 0, so it removes nothing more.
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) names.push_back(name);
        at = comma + 1;
    }
    return names;
}

// `user` is the Agent that RunAgent registered, and RunAgent takes the callback back before that
// Agent is destroyed.
void KESTROLAN_CALL OnLibraryEvent(const KestrolanEvent* event, void* user) {
    if (event) static_cast<serve::Agent*>(user)->HandleEvent(*event);
}

// The agent's options and where it serves, checked.
struct PreparedAgent {
    serve::AgentOptions agent;
    JobOptionValues job;
    std::string host;
    int port = 0;
    std::string tokenPath;
    bool waitForFiles = false;
    std::vector<std::string> allowHosts;
    BrokerCommandOptions chain; // --mqtt...: the link to the chain's broker
};

// Turns the arguments into checked settings without starting the agent. AbsoluteServeArguments
// calls it too, so bad options of a service are refused at install and not first at its start.
// After a non-zero return `prepared` may be partly filled and must not be used.
int PrepareAgent(const std::vector<std::string>& arguments, PreparedAgent* prepared) {
    ServeOptions options;
    if (int code = ParseServeOptions(arguments, &options)) return code;

    serve::AgentOptions& agentOptions = prepared->agent;
    agentOptions.iniPath = options.iniPath;
    agentOptions.format =
        options.extended ? KESTROLAN_FORMAT_EXTENDED_ITEMS : KESTROLAN_FORMAT_ITEMS;
    const std::string iniFolder = serve::FolderOf(options.iniPath);
    // Only the default name is put into the INI's folder; a path that was given goes to
    // AbsolutePath as it stands.
    agentOptions.itemsPath = serve::AbsolutePath(
        options.itemsPath.empty()
            ? serve::InFolder(iniFolder,
                              options.extended ? "kestrolanItems2.txt" : "kestrolanItems.txt")
            : options.itemsPath);
    agentOptions.folder = serve::AgentFolder(options.iniPath);
    double every = 0, keep = 0, settle = 0;
    // An empty text skips the parsing and leaves 0, which means the same as "0": no schedule. The
    // upper limit is 60 * 24 * 366 = 527040 minutes, a leap year.
    if (!options.every.empty() && !ParseNumber(options.every, 0, 60 * 24 * 366, &every))
        return UsageError("serve", "--every: not a number of minutes: " + options.every);
    if (!ParseNumber(options.keepJobs, 1, 100000, &keep))
        return UsageError("serve",
                          "--keep-jobs: not a number from 1 to 100000: " + options.keepJobs);
    if (!ParseNumber(options.settleSeconds, 0.05, 3600, &settle))
        return UsageError("serve", "--settle-seconds: not a number from 0.05 to 3600: " +
                                       options.settleSeconds);
    std::string error;
    agentOptions.everyMinutes = every;
    // A fraction is cut off, so "2.7" keeps 2 reports; the lower limit of 1 keeps the result from
    // becoming 0.
    agentOptions.keepJobs = static_cast<size_t>(keep);
    // 0.05 seconds become 50 milliseconds, and the upper limit of 3600 becomes 3600000, which fits
    // an int.
    agentOptions.settleMilliseconds = static_cast<int>(settle * 1000);
    prepared->job = options.job;
    prepared->waitForFiles = options.waitForFiles;
    prepared->allowHosts = SplitNames(options.allowHosts);
    prepared->chain = options.chain;
    if (!ServeChainLink::Check(options.chain, &error)) return UsageError("serve", error);
    if (!ServeChainLink::ClientLibraryThere(options.chain, &error)) {
        std::fprintf(stderr, "kestrolan serve: %s\n", error.c_str());
        return 2;
    }
    if (!serve::ParseListen(options.listen, &prepared->host, &prepared->port))
        return UsageError("serve", "--listen: not ADDRESS:PORT: " + options.listen);
    // The default lies in the agent's folder, which RunAgent makes before it loads the token.
    prepared->tokenPath = options.tokenFile.empty() ? serve::InFolder(agentOptions.folder, "token")
                                                    : serve::AbsolutePath(options.tokenFile);
    return 0;
}

int RunServe(const std::vector<std::string>& arguments) {
    StopSignal stop; // before any thread starts
    AgentHost host;
    host.say = [](const std::string& message) {
        std::fprintf(stderr, "kestrolan serve: %s\n", message.c_str());
        std::fflush(stderr);
    };
    // The closure refers to `host` itself, to reuse `say`; `host` lives until RunAgent has
    // returned.
    host.serving = [&host](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            host.say(line);
    };
    host.waitForStop = [&stop] { return std::string(stop.Wait()); };
    return RunAgent(arguments, host);
}

} // namespace

// Rewrites serve arguments so that they mean the same from another current folder. {"--items",
// "a.txt", "--extended"} becomes --items with the absolute path, --extended, and then --ini with
// the absolute path of the default INI.
int AbsoluteServeArguments(const std::vector<std::string>& arguments,
                           std::vector<std::string>* absolute) {
    PreparedAgent prepared;
    if (int code = PrepareAgent(arguments, &prepared)) return code;
    absolute->clear();
    bool iniGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        absolute->push_back(arguments[i]);
        const bool path =
            arguments[i] == "--ini" || arguments[i] == "--items" || arguments[i] == "--token-file";
        if (!path || i + 1 >= arguments.size()) continue;
        iniGiven = iniGiven || arguments[i] == "--ini";
        // The increment steps over the value, so that it is not looked at as an option in the next
        // round.
        absolute->push_back(serve::AbsolutePath(arguments[++i]));
    }
    // Without this the default INI name would be resolved again in the folder that the service is
    // started in.
    if (!iniGiven) {
        absolute->push_back("--ini");
        absolute->push_back(prepared.agent.iniPath);
    }
    return 0;
}

// Starts the agent, then the HTTP server, then the chain link, blocks until the host asks to stop,
// and stops them in reverse. A start that fails undoes the ones before it. Returns 2 for options
// and input files that are refused, 1 when a folder, the token, the agent or the server fails.
// `host.say`, `host.serving` and `host.waitForStop` must be set, as they are called without a
// test.
int RunAgent(const std::vector<std::string>& arguments, const AgentHost& host) {
    PreparedAgent prepared;
    if (int code = PrepareAgent(arguments, &prepared)) return code;
    serve::AgentOptions& agentOptions = prepared.agent;
    agentOptions.jobDone = host.jobDone;
    // A host without a log of its own gets the agent's lines through `say`, as RunServe does.
    agentOptions.log = host.log ? host.log : host.say;
    if (!ApplyJobOptions(prepared.job)) return 2;
    if (!serve::MakeFolders(agentOptions.folder)) {
        host.say("cannot make " + agentOptions.folder);
        return 1;
    }
    std::string error;
    // The switch and the host can each lift this check; RunInService does so for a service.
    if (!prepared.waitForFiles && !host.waitForFiles &&
        !serve::CheckInputFiles(agentOptions, &error)) {
        host.say(error);
        return 2;
    }
    std::string token;
    if (!serve::LoadOrMakeToken(prepared.tokenPath, &token, &error)) {
        host.say(error);
        return 1;
    }

    serve::Agent agent(agentOptions, serve::ExportedLibrary());
    // Registered before Start, so that events of a job that begins right away are not lost. From
    // here on each return has to clear the callback, because it holds the address of a local.
    KestrolanSetEventCallback(OnLibraryEvent, &agent);
    if (!agent.Start(&error)) {
        KestrolanSetEventCallback(nullptr, nullptr);
        host.say(error);
        return 1;
    }
    serve::HttpServer server(agent, token);
    server.AllowHosts(prepared.allowHosts);
    if (!server.Start(prepared.host, prepared.port, &error)) {
        agent.Stop();
        KestrolanSetEventCallback(nullptr, nullptr);
        host.say(error);
        return 1;
    }
    ServeChainLink chain;
    if (!chain.Start(agent, prepared.chain, &error)) {
        server.Stop();
        agent.Stop();
        KestrolanSetEventCallback(nullptr, nullptr);
        host.say(error);
        return 2;
    }
    const std::string& address = prepared.host;
    // An IPv6 address needs brackets in a URL, or its colons would run into the port's: "::1" is
    // shown as "[::1]".
    const std::string shown =
        address.find(':') != std::string::npos ? "[" + address + "]" : address;
    // The port is asked of the server because the option may be 0, which lets the system pick a
    // free one.
    std::vector<std::string> lines = {
        "listening on http://" + shown + ":" + std::to_string(server.Port()) + "/",
        "scales " + agentOptions.iniPath + ", items " + agentOptions.itemsPath + ", token in " +
            prepared.tokenPath};
    if (!chain.Description().empty()) lines.push_back("chain: " + chain.Description());
    host.serving(lines);

    const std::string why = host.waitForStop();
    host.say(why + ": stopping");
    // The link and the server were both given `agent`, so they stop before it. The callback is
    // cleared last, which lets the events of a job cancelled by Stop still arrive.
    chain.Stop();
    server.Stop();
    agent.Stop();
    KestrolanSetEventCallback(nullptr, nullptr);
    host.say("stopped");
    return 0;
}

const Command kServeCommand = {"serve",
                               "the shop agent: syncs on a schedule and on file changes, "
                               "serves a dashboard",
                               RunServe, ServeHelp};

} // namespace cli

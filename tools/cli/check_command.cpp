// "check": the scales INI and items files of a configured send, checked before it is sent.
// "decode": the journals of the simulated scales, register by register, field by field.
// "status": which scales of the INI file answer, all at once, through the communication library.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check/file_checks.h"
#include "check/findings.h"
#include "command.h"
#include "config/configured_files.h"
#include "dry_run.h"
#include "config/scales_ini.h"
#include "link/link_library.h"
#include "platform/platform.h"

namespace cli {
namespace {

// Implements three commands, each a run function that reads its arguments, prints to stdout and
// returns the exit code, paired with a help function. "check" works out which files a configured
// send would read, collects findings about them and turns the worst kind into the exit code.
// "decode" turns the hex text of journal lines back into bytes and prints them through the
// formatter shared with the dry run. "status" loads the communication library, asks the scales in
// parallel, with one result slot for each, and prints only after the threads are joined and the
// library is unloaded. The constants at the end tie names to functions.
int CheckRun(const std::vector<std::string>& arguments) {
    bool extended = false, json = false, prefixed = false;
    std::string prefix, iniPath, itemsPath;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--extended") {
            extended = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--prefix" || a == "--ini" || a == "--items") {
            // The next argument is taken as the value whatever it looks like: "--prefix --json"
            // makes "--json" the prefix and does not switch on JSON.
            if (i + 1 >= arguments.size()) return UsageError(a + " needs a value");
            std::string& target = a == "--prefix" ? prefix : a == "--ini" ? iniPath : itemsPath;
            target = arguments[++i];
            // A prefix implies the extended items file, as DataSend3 reads that one.
            if (a == "--prefix") prefixed = extended = true;
        } else {
            return UsageError("unknown argument " + a);
        }
    }
    // The files the configured send would read: DataSend3 takes both below its prefix.
    ConfiguredFiles files =
        FilesBelowPrefix(prefixed ? prefix.c_str() : "",
                         extended ? ItemsSource::ExtendedItemsFile : ItemsSource::ItemsFile);
    // Single paths are applied after the prefix, so the order of the arguments does not matter.
    // With "--items a.txt --prefix X" the INI file is still looked for below X and the items come
    // from a.txt. An empty value counts as not given.
    if (!iniPath.empty()) files.iniPath = iniPath;
    if (!itemsPath.empty()) files.itemsPath = itemsPath;

    check::Findings findings;
    // The text is judged by the code page of the machine that runs the check, so the same files
    // can give other findings elsewhere.
    check::CheckConfiguredFiles(files, platform::AnsiCodePage(), findings);
    // Findings go through "%s" because they may quote file contents, where a percent sign must not
    // be read as a format.
    if (json)
        std::printf("%s\n", check::FindingsJson(findings).c_str());
    else
        std::printf("%s", check::FindingsText(findings).c_str());
    std::fflush(stdout);
    // Errors outrank warnings: one error among five warnings gives 2.
    return findings.Errors() > 0 ? 2 : findings.Warnings() > 0 ? 1 : 0;
}

// The text is itself printf's format string, so a percent sign added to it must be doubled. The
// options listed here are kept in step with CheckRun by hand.
void CheckHelp() {
    std::printf(
        "usage: kestrolan check [--extended] [--prefix PREFIX] [--ini FILE] [--items FILE] "
        "[--json]\n\n"
        "Checks the files of a configured send before it is sent: the scales INI file\n"
        "(sections for the count, addresses, ports, groups, duplicate scales, log folders)\n"
        "and the items file, read as the send reads it (every value the registers would cut\n"
        "or clamp, negative numbers, amounts that are not numbers, dates that are not dates,\n"
        "texts cut to their fields, bytes the code page cannot show, duplicate item codes).\n"
        "Nothing is sent.\n\n"
        "  (default)          kestrolanScales.ini and kestrolanItems.txt (datasend)\n"
        "  --extended         kestrolanItems2.txt (datasend2)\n"
        "  --prefix PREFIX    both files below PREFIX (datasend3)\n"
        "  --ini, --items     other files\n"
        "  --json             the findings as JSON (docs/check.md)\n\n"
        "Prints each finding with its file and line; exits 0 when there are none, 1 with\n"
        "warnings only, 2 with errors (and on usage errors).\n");
}

// --- decode ---------------------------------------------------------------------------------

int DecodeRun(const std::vector<std::string>& arguments) {
    // With Auto the contents of a register decide its layout. If both options are given, the last
    // one counts.
    encoding::ItemLayoutHint hint = encoding::ItemLayoutHint::Auto;
    std::vector<std::string> journals;
    // All arguments are read before a journal is opened, so a layout option also applies to
    // journals named ahead of it. A lone "-" is taken as a file name.
    for (const std::string& a : arguments) {
        if (a == "--item")
            hint = encoding::ItemLayoutHint::Item;
        else if (a == "--extended")
            hint = encoding::ItemLayoutHint::ExtendedItem;
        else if (a.size() > 1 && a[0] == '-')
            return UsageError("unknown option " + a);
        else
            journals.push_back(a);
    }
    if (journals.empty()) return UsageError("no journal given");
    // One unreadable journal sets this to 2 for good, but the remaining journals are still
    // printed.
    int code = 0;
    for (const std::string& path : journals) {
        // Binary mode keeps line ends as they are. A carriage return before the newline does no
        // harm, since reading the fields below stops at white space.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kestrolan: cannot read %s\n", path.c_str());
            code = 2;
            continue;
        }
        std::printf("journal %s\n", path.c_str());
        std::string text;
        while (std::getline(in, text)) {
            std::istringstream fields(text);
            int port = 0, rangeMode = 0, length = 0;
            std::string hex, bytes;
            // The length column is read only to get past it; the size of the register comes from
            // the hex digits.
            fields >> port >> rangeMode >> length >> hex;
            // Two digits make one byte: "0641" gives 6 and 65. Writing i + 1 on the left avoids
            // subtracting from a size of zero, and an odd digit at the end is dropped.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
            // Skips blank lines and lines without a hex field, such as "3000 1 0". Once a field
            // fails to parse, the later ones are not read, so hex is still empty then.
            if (!fields && hex.empty()) continue;
            // Pointer and size are passed together because a register may contain zero bytes.
            std::printf("  %s\n",
                        RegisterLine(port, rangeMode, bytes.data(), bytes.size(), hint).c_str());
        }
    }
    std::fflush(stdout);
    return code;
}

void DecodeHelp() {
    std::printf("usage: kestrolan decode [--item | --extended] JOURNAL...\n\n"
                "Prints every register of scalesim journals (lines \"port rangeMode length hex\")\n"
                "field by field, as --dry-run prints what a send would send. An \"AGM\" register\n"
                "is read with the layout of ItemsSend or of ItemsSend2 by its contents, unless\n"
                "--item or --extended says which.\n");
}

// --- status ---------------------------------------------------------------------------------

struct ScaleAnswer {
    // Borrowed from the INI data in StatusRun, which must stay unchanged until the results are
    // printed.
    const ScaleConfig* scale = nullptr;
    // Both function pointers are valid only while the library is loaded, so they must not be
    // called after StatusRun unloads it.
    wirex::ClientConnectEx2 connect = nullptr;
    wirex::ClientCloseEx2 close = nullptr;
    // Above zero it is the connection number and means that the scale answered; otherwise it is
    // the library's error code.
    int code = 0;
    double milliseconds = 0;
};

// Runs on a thread of its own, or directly on the caller's when none could be started. It writes
// only to the slot it was given, so no lock is needed, and the outcome is left there rather than
// in the return value.
unsigned long AskScale(void* argument) {
    ScaleAnswer& a = *static_cast<ScaleAnswer*>(argument);
    // The first connection of a send: the address cut to 19 characters, RxPort, one try.
    char ip[20];
    std::snprintf(ip, sizeof ip, "%.19s", a.scale->IpAddress ? a.scale->IpAddress : "");
    const char* logs = a.scale->LogsPath ? a.scale->LogsPath : "";
    // Only the connect call is timed, successful or not. Closing comes after the second reading.
    int64_t start = platform::PerformanceCounter();
    a.code = a.connect(ip, a.scale->RxPort, logs, 10);
    int64_t end = platform::PerformanceCounter();
    // Ticks become milliseconds in floating point: 25,000 ticks at 10,000,000 per second give 2.5.
    a.milliseconds = double(end - start) * 1000.0 / double(platform::PerformanceFrequency());
    // The code keeps its value after the close and from then on serves only as the sign of an
    // answer.
    if (a.code > 0) a.close(a.code, logs);
    return 0;
}

// Returns 0 only if every scale answered, 2 for bad arguments or an INI file without scales, and 1
// if the library cannot be used or a scale stayed silent.
int StatusRun(const std::vector<std::string>& arguments) {
    std::string iniPath = "kestrolanScales.ini";
    bool json = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--json") {
            json = true;
        } else if (arguments[i] == "--ini" && i + 1 < arguments.size()) {
            // An --ini at the very end has no value and falls through to the usage error.
            iniPath = arguments[++i];
        } else {
            return UsageError("unknown argument " + arguments[i]);
        }
    }
    ScalesIni ini = ReadScalesIni(ProfilePath(iniPath).c_str());
    // Without this an empty list would count as 0 of 0 answered and end with success.
    if (ini.ScaleCount() < 1) {
        std::fprintf(stderr, "kestrolan: no scales in %s\n", iniPath.c_str());
        return 2;
    }
    platform::Module module = platform::LoadModule("Wirex.dll");
    auto connect = module ? reinterpret_cast<wirex::ClientConnectEx2>(
                                platform::FindFunction(module, "ClientConnectEx2"))
                          : nullptr;
    auto close = module ? reinterpret_cast<wirex::ClientCloseEx2>(
                              platform::FindFunction(module, "ClientCloseEx2"))
                        : nullptr;
    // A library that did not load leaves both pointers null, so this one test covers that case and
    // a missing function. Only a loaded module is unloaded.
    if (!connect || !close) {
        if (module) platform::UnloadModule(module);
        std::printf("No Wirex.dll\n");
        return 1;
    }
    // Sized once, before the first thread starts. The threads hold pointers to the elements, so
    // the vector must not grow afterwards.
    std::vector<ScaleAnswer> answers(size_t(ini.ScaleCount()));
    std::vector<platform::Thread*> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        answers[i].scale = &ini.scales[i];
        answers[i].connect = connect;
        answers[i].close = close;
        // If no thread can be started, the scale is asked right here. It still gets its result,
        // but the scales after it have to wait for that call.
        platform::Thread* thread = platform::StartThread(AskScale, &answers[i]);
        if (thread)
            threads.push_back(thread);
        else
            AskScale(&answers[i]);
    }
    // The join must come before the unload, since the threads run code inside the library, and
    // before the count, since it makes the slots complete.
    platform::JoinThreads(threads.data(), int(threads.size()));
    platform::UnloadModule(module);

    int answered = 0;
    for (const ScaleAnswer& a : answers)
        answered += a.code > 0;
    if (json) {
        // The ordered variant keeps the keys in the order in which they are added here.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (size_t i = 0; i < answers.size(); ++i) {
            const ScaleAnswer& a = answers[i];
            nlohmann::ordered_json entry;
            // Counts from 0, while the table below numbers the scales from 1.
            entry["index"] = i;
            entry["masterAddress"] = a.scale->MasterAddress;
            entry["address"] = a.scale->IpAddress ? a.scale->IpAddress : "";
            entry["port"] = a.scale->RxPort;
            entry["answered"] = a.code > 0;
            entry["ms"] = a.milliseconds;
            // An answered scale gets null, so a connection number is never shown as a code. Both
            // branches are wrapped because the conditional needs one common type.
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
        // The column widths must match those of the row format below.
        std::printf("%-6s %-7s %-20s %-6s %-9s %9s  %s\n", "scale", "master", "address", "port",
                    "answered", "ms", "code");
        for (size_t i = 0; i < answers.size(); ++i) {
            const ScaleAnswer& a = answers[i];
            // Stays empty for a scale that answered. Sixteen characters hold any 32-bit number
            // with its sign.
            char code[16] = "";
            if (a.code <= 0) std::snprintf(code, sizeof code, "%d", a.code);
            // The address is cut to 19 characters in a column of 20, like the one used to connect,
            // so a space always follows it.
            std::printf("%-6zu %-7d %-20.19s %-6d %-9s %9.1f  %s\n", i + 1, a.scale->MasterAddress,
                        a.scale->IpAddress ? a.scale->IpAddress : "", a.scale->RxPort,
                        a.code > 0 ? "yes" : "no", a.milliseconds, code);
        }
        std::printf("%d of %zu scale(s) answered\n", answered, answers.size());
    }
    std::fflush(stdout);
    return answered == int(answers.size()) ? 0 : 1;
}

void StatusHelp() {
    std::printf("usage: kestrolan status [--ini FILE] [--json]\n\n"
                "Connects to every scale of the INI file at once through the communication\n"
                "library, on the port a send connects to first (RxPort), and closes again. Prints\n"
                "who answered, in how many milliseconds, and the code of those that did not.\n"
                "Exits 0 only when every scale answered, 1 otherwise, 2 on usage errors.\n");
}

} // namespace

// The fields are filled by position: name, one-line summary, run function, help function. The
// constants stand outside the unnamed namespace, while the functions they point to stay private to
// it.
const Command kCheckCommand = {"check", "check the INI and items files before sending", CheckRun,
                               CheckHelp};
const Command kDecodeCommand = {"decode", "print scalesim journals field by field", DecodeRun,
                                DecodeHelp};
const Command kStatusCommand = {"status", "which scales of the INI file answer", StatusRun,
                                StatusHelp};

} // namespace cli

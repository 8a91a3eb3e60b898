// "check": the scales INI and items files of a configured send, checked before it is sent, by
// the checker that CheckFiles runs.
#include <cstdio>
#include <string>
#include <vector>

#include "check/file_checks.h"
#include "check/findings.h"
#include "command.h"
#include "platform/platform.h"

namespace cli {
namespace {

struct CheckOptions {
    bool extended = false;
    bool json = false;
    bool prefixed = false;
    std::string prefix, iniPath, itemsPath;
};

// The entries hold pointers into *o, so the caller's options must outlive the table.
OptionTable CheckTable(CheckOptions* o) {
    OptionTable table;
    table.push_back(Switch("--extended", "kestrolanItems2.txt (datasend2)", &o->extended));
    table.push_back(Option{"--prefix", "PREFIX", "both files below PREFIX (datasend3)",
                           [o](const std::string& value) {
                               o->prefix = value;
                               // DataSend3 sends the extended items file, so a prefix implies
                               // --extended and giving both changes nothing.
                               o->prefixed = o->extended = true;
                               return std::string();
                           }});
    table.push_back(Text("--ini", "FILE", "another scales INI file", &o->iniPath));
    table.push_back(Text("--items", "FILE", "another items file", &o->itemsPath));
    table.push_back(Switch(
        "--json", "the findings as JSON (docs/check.md), as CheckFiles\nreturns them", &o->json));
    return table;
}

int CheckRun(const std::vector<std::string>& arguments) {
    CheckOptions o;
    if (int code = ParseOptions("check", CheckTable(&o), arguments)) return code;
    // The files the configured send would read: DataSend3 takes both below its prefix.
    ConfiguredFiles files = FilesBelowPrefix(
        o.prefix.c_str(), o.extended ? ItemsSource::ExtendedItemsFile : ItemsSource::ItemsFile);
    // Applied after the prefix, so an explicit path wins whatever the order of the arguments:
    // --prefix with --items takes the INI below the prefix and the items from the named file.
    // Neither path changes files.source, so the format of the items still follows --extended or
    // --prefix.
    if (!o.iniPath.empty()) files.iniPath = o.iniPath;
    if (!o.itemsPath.empty()) files.itemsPath = o.itemsPath;

    // Collects the findings of both files; nothing is printed until the check has finished, and
    // the exit code comes from the same object.
    check::Findings findings;
    check::CheckConfiguredFiles(files, platform::AnsiCodePage(), findings);
    if (o.json)
        std::printf("%s\n", check::FindingsJson(findings).c_str());
    else
        std::printf("%s", check::FindingsText(findings).c_str());
    std::fflush(stdout);
    // Errors are asked first, so they outrank warnings: one error and three warnings give 2, the
    // three warnings alone give 1, and no errors or warnings give 0.
    return findings.Errors() > 0 ? 2 : findings.Warnings() > 0 ? 1 : 0;
}

void CheckHelp() {
    // Nothing is parsed into this object; it only gives the pointers in the table something to
    // point at while the help is printed.
    CheckOptions o;
    PrintHelp("check", "",
              "Checks the files of a configured send before it is sent: the scales INI file\n"
              "(sections for the count, addresses, ports, groups, duplicate scales, log folders,\n"
              "the job options of [config]) and the items file, read as the send reads it (every\n"
              "value the registers would cut or clamp, negative numbers, amounts that are not\n"
              "numbers, dates that are not dates, texts cut to their fields, bytes the code page\n"
              "cannot show, duplicate item codes). Nothing is sent. Without options:\n"
              "kestrolanScales.ini and kestrolanItems.txt (datasend).\n",
              CheckTable(&o),
              "Prints each finding with its file and line; exits 0 when there are none, 1 with\n"
              "warnings only, 2 with errors (and on usage errors).\n");
}

} // namespace

const Command kCheckCommand = {"check", "check the INI and items files before sending", CheckRun,
                               CheckHelp};

} // namespace cli

// The configured sends "datasend", "datasend2" and "datasend3 PREFIX", which leave everything to
// the library's files: the INI and items files read by the library's own reader, the results
// file written by the library.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "config/configured_input.h"
#include "dry_run.h"
#include "job_watch.h"
#include "jobs/prepared_registers.h"
#include "kestrolan.h"
#include "platform/platform.h"
#include "progress_screenshot.h"

namespace cli {
namespace {

// One of the three commands: its name, whether it takes a PREFIX, which items file it sends
// and the entry point that sends it.
struct ConfiguredCommand {
    const char* name;
    bool prefixed;
    // Selects the items file and, in a dry run, also how its items are prepared and which layout
    // they are printed with.
    ItemsSource source;
    // One signature for all three sends, so RunConfigured can call any of them; the two without a
    // prefix ignore the argument.
    const char* (*send)(const char* prefix);
};

// The lambda captures nothing, which is what allows it to convert to the plain function pointer in
// send.
const ConfiguredCommand kDataSend = {"datasend", false, ItemsSource::ItemsFile,
                                     [](const char*) { return DataSend(); }};
const ConfiguredCommand kDataSend2 = {"datasend2", false, ItemsSource::ExtendedItemsFile,
                                      [](const char*) { return DataSend2(); }};
const ConfiguredCommand kDataSend3 = {"datasend3", true, ItemsSource::ExtendedItemsFile,
                                      [](const char* prefix) { return DataSend3(prefix); }};

struct ConfiguredOptions {
    SendOptions send;
    std::string screenshotPath;
    bool dryRun = false;
};

// The entries point into *o, so the options must stay alive until parsing or printing the help is
// done.
OptionTable ConfiguredTable(ConfiguredOptions* o) {
    OptionTable table;
    table.push_back(Text("--screenshot", "FILE",
                         "(Windows) save the progress window as it last looked, as a\n"
                         "BMP file; the INI file must show the window (showWindow=1), and a\n"
                         "closeTime of a few seconds shows the finished job",
                         &o->screenshotPath));
    AddDryRun(table, &o->dryRun,
              "connect nothing and write no results file: print each register\n"
              "as each scale of the INI file would receive it, field by field");
    AddSendOptions(table, &o->send);
    return table;
}

// The table of the send for every scale of its INI file, from the library's own reader.
int ConfiguredDryRun(const char* name, const ConfiguredFiles& files) {
    ConfiguredInput input;
    // Stays empty when the input cannot be read, so a failed read and a read that yields no
    // registers both end in the one message below.
    std::vector<RegisterSlot> slots;
    if (ReadConfiguredInput(files, &input))
        slots = files.source == ItemsSource::ItemsFile
                    ? PrepareItemSlots(input.Items(), input.count)
                    : PrepareExtendedItemSlots(input.ExtendedItems(), input.count,
                                               platform::AnsiCodePage());
    if (slots.empty()) {
        std::fprintf(stderr, "kestrolan: %s: nothing would be sent: %s\n", name,
                     input.problem.c_str());
        return 1;
    }
    // The hint follows the same source test as the preparation above; the two must agree, or the
    // registers would be printed with the wrong layout.
    return PrintDryRun(input.ini.scales.data(), input.ini.ScaleCount(), slots,
                       files.source == ItemsSource::ExtendedItemsFile
                           ? encoding::ItemLayoutHint::ExtendedItem
                           : encoding::ItemLayoutHint::Item);
}

// Runs one configured send. "--screenshot FILE" saves the progress window as it last looked
// (Windows; the INI file must show the window).
int RunConfigured(const ConfiguredCommand& command, const std::vector<std::string>& arguments) {
    ConfiguredOptions o;
    std::vector<std::string> operands;
    // One operand is asked for exactly when the command takes a prefix, and the use of operands[0]
    // below relies on that.
    if (int code = ParseWithOperands(command.name, ConfiguredTable(&o), arguments,
                                     command.prefixed ? 1 : 0, "PREFIX", &operands))
        return code;
    // Tested ahead of the dry run, so --screenshot is refused on a platform without the window
    // even when nothing would be sent.
    if (!o.screenshotPath.empty() && !ProgressScreenshot::Available())
        return UsageError(command.name,
                          "--screenshot: there is no progress window on this platform");

    // Points into operands[0], so operands must stay unchanged until the send has returned. The
    // commands without a prefix pass null, and their lambdas do not look at it.
    const char* prefix = command.prefixed ? operands[0].c_str() : nullptr;
    // These paths serve the refusal and the dry run only. The real send is handed just the prefix
    // and finds its files itself, so both ways must lead to the same files.
    const ConfiguredFiles files = FilesBelowPrefix(prefix, command.source);
    // A path the library would not read is refused before anything runs, dry run or not.
    if (int code = RefuseFilesProblem(command.name, files)) return code;
    // A dry run ends here, before RunJob and the screenshot object, so the send options and the
    // screenshot path have no effect on it.
    if (o.dryRun) return ConfiguredDryRun(command.name, files);
    std::unique_ptr<ProgressScreenshot> screenshot;
    // Created before the job so that it is there while the progress window is shown; Save comes
    // only after RunJob has returned.
    if (!o.screenshotPath.empty()) screenshot.reset(new ProgressScreenshot(o.screenshotPath));
    std::string result;
    // The lambda captures by reference, and command, prefix and result all live in this frame
    // until RunJob returns.
    const int ran = RunJob(
        o.send, [&] { return command.send(prefix); }, &result);
    // Code 2 goes straight back: no result line is printed and no screenshot is saved.
    if (ran == 2) return 2;
    // A screenshot that fails is only reported on standard error; the exit code still tells about
    // the send alone.
    if (screenshot && !screenshot->Save())
        std::fprintf(stderr,
                     "kestrolan: %s: no screenshot taken (no progress window was shown, or %s "
                     "could not be written)\n",
                     command.name, o.screenshotPath.c_str());
    // The configured sends clear the result when nothing was sent, and their report says why.
    // A failed scale without an IpAddress leaves an empty entry, so a job that ran can give an
    // empty text too.
    if (result.empty()) {
        // Has to be asked before another job runs, since it describes the last one. It tells the
        // two empty results apart: if the only scale fails and has no IpAddress, something was
        // read, so the reason is "" and the first message is printed.
        const std::string why = NothingReadReason();
        if (why.empty())
            std::fprintf(stderr,
                         "kestrolan: %s: the send failed for a scale without an IpAddress (the "
                         "result names no address)\n",
                         command.name);
        else
            std::fprintf(stderr, "kestrolan: %s: nothing was sent: %s\n", command.name,
                         why.c_str());
    }
    // Reached for an empty result too, so standard output gets its line in each case and the
    // explanation above stays on standard error.
    const int code = ReportResult(result.c_str());
    // A 1 from RunJob holds even if the result text is OK; otherwise the text decides, so 0 needs
    // both a run that did not return 1 and the result "OK".
    return ran == 1 ? 1 : code;
}

// Appended to the opening text of each command, which ends its own line; the leading line break
// leaves a blank line between them.
const char* const kConfiguredFilesHelp =
    "\nFiles, in the current folder unless a prefix is given:\n"
    "  kestrolanScales.ini    [config] scales, showWindow, closeTime, and connect_seconds,\n"
    "                         connect_tries, answer_seconds, max_workers for this job (they\n"
    "                         take the place of the options below); [scale01], [scale02]...\n"
    "                         MasterAddress, IpAddress, TxPort (3001), RxPort (3000), Model,\n"
    "                         Display, Sections, Group, LogsPath\n"
    "  kestrolanItems.txt     datasend: one item a line, fields separated by \",\"\n"
    "  kestrolanItems2.txt    datasend2, datasend3: one item a line, fields separated by \"|\"\n"
    "  kestrolanResults.txt   written by every call: the result text and CR LF, always in the\n"
    "                         current folder\n"
    "A path of more than 254 characters is refused (exit 2): the library would not read it.\n";

const char* const kConfiguredResultHelp =
    "\nPrints the result text (OK, the addresses of the scales that failed joined by \";\", or\n"
    "No Wirex.dll; an empty line when nothing was sent, with the reason on standard error, or\n"
    "when the only scales that failed have no IpAddress); exits 0 only for OK, 1 otherwise,\n"
    "2 on usage errors.\n";

// Puts the shared file list behind the command's own text and the shared result notes behind the
// options. The options object is there only for the table's pointers.
void ConfiguredHelp(const ConfiguredCommand& command, const char* about) {
    ConfiguredOptions o;
    const std::string text = std::string(about) + kConfiguredFilesHelp;
    const std::string after = std::string(kCtrlCHelp) + kConfiguredResultHelp;
    PrintHelp(command.name, command.prefixed ? "PREFIX" : "", text.c_str(), ConfiguredTable(&o),
              after.c_str());
}

// Command::run is a plain function pointer with no room for a ConfiguredCommand, so each command
// needs a small function of its own that names its entry.
int DataSendRun(const std::vector<std::string>& arguments) {
    return RunConfigured(kDataSend, arguments);
}
int DataSend2Run(const std::vector<std::string>& arguments) {
    return RunConfigured(kDataSend2, arguments);
}
int DataSend3Run(const std::vector<std::string>& arguments) {
    return RunConfigured(kDataSend3, arguments);
}

// Command::help takes no arguments either, hence one function for each command here as well.
void DataSendHelp() {
    ConfiguredHelp(kDataSend, "Sends the items of kestrolanItems.txt to the scales of\n"
                              "kestrolanScales.ini (DataSend).\n");
}
void DataSend2Help() {
    ConfiguredHelp(kDataSend2, "Sends the extended items of kestrolanItems2.txt, with their long\n"
                               "texts, to the scales of kestrolanScales.ini (DataSend2).\n");
}
void DataSend3Help() {
    // Put together at run time because the path separator shown in the text depends on the
    // platform.
    const std::string about =
        std::string("DataSend2 with both input files below PREFIX, a folder ending with a path\n"
                    "separator: PREFIX.") +
        platform::kPathSeparator + "kestrolanScales.ini and PREFIX." + platform::kPathSeparator +
        "kestrolanItems2.txt. The results file is still\n"
        "written in the current folder (DataSend3).\n";
    ConfiguredHelp(kDataSend3, about.c_str());
}

} // namespace

// As with the other entries, command.h must be included above: its extern declaration makes these
// constants visible to the list in main.cpp.
const Command kDataSendCommand = {"datasend", "configured send of kestrolanItems.txt", DataSendRun,
                                  DataSendHelp};
const Command kDataSend2Command = {"datasend2", "configured send of kestrolanItems2.txt",
                                   DataSend2Run, DataSend2Help};
const Command kDataSend3Command = {"datasend3", "datasend2 with the input files below PREFIX",
                                   DataSend3Run, DataSend3Help};

} // namespace cli

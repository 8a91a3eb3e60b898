// The configured sends "datasend", "datasend2" and "datasend3 PREFIX", which leave everything to
// the library's files in the current folder, and "items" and "items2", which send an items file
// of any name to the scales of an INI file with ItemsSend or ItemsSend2.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "dry_run.h"
#include "job_watch.h"
#include "config/configured_input.h"
#include "encoding/items_file.h"
#include "jobs/prepared_registers.h"
#include "config/scales_ini.h"
#include "kestrolan.h"
#include "platform/platform.h"
#include "progress_screenshot.h"

namespace cli {
namespace {

// The configured send's files read by the library's own reader, and the slot table the job
// would send to every scale. False, with the message printed, when a path is over the limit:
// the library would read nothing either.
bool ReadConfiguredTable(const ConfiguredFiles& files, ConfiguredInput* input,
                         std::vector<RegisterSlot>* slots) {
    const std::string problem = FilesProblem(files);
    if (!problem.empty()) {
        std::fprintf(stderr, "kestrolan: %s\n", problem.c_str());
        return false;
    }
    if (!ReadConfiguredInput(files, input)) return true;
    *slots = files.source == ItemsSource::ItemsFile
                 ? PrepareItemSlots(input->Items(), input->count)
                 : PrepareExtendedItemSlots(input->ExtendedItems(), input->count,
                                            platform::AnsiCodePage());
    return true;
}

// The configured send's table for every scale of its INI file.
int ConfiguredDryRun(const ConfiguredFiles& files) {
    ConfiguredInput input;
    std::vector<RegisterSlot> slots;
    if (!ReadConfiguredTable(files, &input, &slots)) return 2;
    if (slots.empty())
        std::fprintf(stderr, "kestrolan: nothing would be sent: %s\n", input.problem.c_str());
    return PrintDryRun(input.ini.scales.data(), input.ini.ScaleCount(), slots,
                       files.source == ItemsSource::ExtendedItemsFile
                           ? encoding::ItemLayoutHint::ExtendedItem
                           : encoding::ItemLayoutHint::Item);
}

// Runs one configured send. "--screenshot FILE" saves the progress window as it last looked
// (Windows; the INI file must show the window). `prefixed`: DataSend3, which takes a PREFIX;
// `extended`: the items come from kestrolanItems2.txt.
int RunConfigured(std::vector<std::string> arguments, const char* name, bool prefixed,
                  bool extended, const char* (*send)(const char*)) {
    const bool dryRun = TakeDryRun(&arguments);
    std::string screenshotPath;
    SendOptions sendOptions;
    std::vector<std::string> rest;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (int taken = TakeSendOption(arguments, &i, &sendOptions)) {
            if (taken < 0) return 2;
        } else if (arguments[i] == "--screenshot") {
            if (i + 1 >= arguments.size()) return UsageError("--screenshot needs a file");
            screenshotPath = arguments[++i];
        } else if (arguments[i].size() > 1 && arguments[i][0] == '-') {
            return UsageError("unknown option " + arguments[i]);
        } else {
            rest.push_back(arguments[i]);
        }
    }
    if (rest.size() != (prefixed ? 1u : 0u))
        return UsageError(std::string(name) +
                          (prefixed ? " takes one PREFIX" : " takes no arguments"));
    if (!screenshotPath.empty() && !ProgressScreenshot::Available())
        return UsageError("--screenshot: there is no progress window on this platform");

    const char* prefix = prefixed ? rest[0].c_str() : nullptr;
    const ConfiguredFiles files = FilesBelowPrefix(prefix, extended ? ItemsSource::ExtendedItemsFile
                                                                    : ItemsSource::ItemsFile);
    if (dryRun) return ConfiguredDryRun(files);
    // A path the library would not read is refused before anything runs.
    const std::string problem = FilesProblem(files);
    if (!problem.empty()) {
        std::fprintf(stderr, "kestrolan: %s\n", problem.c_str());
        return 2;
    }
    std::unique_ptr<ProgressScreenshot> screenshot;
    if (!screenshotPath.empty()) screenshot.reset(new ProgressScreenshot(screenshotPath));
    std::string result;
    const int ran = RunJob(
        sendOptions, [&] { return send(prefix); }, &result);
    if (ran == 2) return 2;
    if (screenshot && !screenshot->Save())
        std::fprintf(stderr,
                     "kestrolan: no screenshot taken (no progress window was shown, or %s "
                     "could not be written)\n",
                     screenshotPath.c_str());
    // The configured sends clear the result when nothing was sent, and their report says why.
    // A failed scale without an IpAddress leaves an empty entry, so a job that ran can give an
    // empty text too.
    if (result.empty()) {
        const std::string why = NothingReadReason();
        if (why.empty())
            std::fprintf(stderr, "kestrolan: the send failed for a scale without an IpAddress (the "
                                 "result names no address)\n");
        else
            std::fprintf(stderr, "kestrolan: nothing was sent: %s\n", why.c_str());
    }
    const int code = ReportResult(result.c_str());
    return ran == 1 ? 1 : code;
}

int DataSendRun(const std::vector<std::string>& arguments) {
    return RunConfigured(arguments, "datasend", false, false,
                         [](const char*) { return DataSend(); });
}

int DataSend2Run(const std::vector<std::string>& arguments) {
    return RunConfigured(arguments, "datasend2", false, true,
                         [](const char*) { return DataSend2(); });
}

int DataSend3Run(const std::vector<std::string>& arguments) {
    return RunConfigured(arguments, "datasend3", true, true,
                         [](const char* prefix) { return DataSend3(prefix); });
}

const char* const kConfiguredFilesHelp =
    "Files, in the current folder unless a prefix is given:\n"
    "  kestrolanScales.ini    [config] scales, showWindow, closeTime; [scale01], [scale02]...\n"
    "                         MasterAddress, IpAddress, TxPort (3001), RxPort (3000), Model,\n"
    "                         Display, Sections, Group, LogsPath\n"
    "  kestrolanItems.txt     datasend: one item a line, fields separated by \",\"\n"
    "  kestrolanItems2.txt    datasend2, datasend3: one item a line, fields separated by \"|\"\n"
    "  kestrolanResults.txt   written by every call: the result text and CR LF, always in the\n"
    "                         current folder\n\n"
    "options:\n"
    "  --screenshot FILE      (Windows) save the progress window as it last looked, as a BMP\n"
    "                         file; the INI file must show the window (showWindow=1), and a\n"
    "                         closeTime of a few seconds shows the finished job\n"
    "  --dry-run              connect nothing and write no results file: print each register\n"
    "                         as each scale of the INI file would receive it, field by field\n";

const char* const kConfiguredResultHelp =
    "\nPrints the result text (OK, the addresses of the scales that failed joined by \";\", or\n"
    "No Wirex.dll; an empty line when nothing was sent, or when the only scales that failed\n"
    "have no IpAddress); exits 0 only for OK, 1 otherwise,\n"
    "2 on usage errors.\n";

void DataSendHelp() {
    std::printf(
        "usage: kestrolan datasend [--screenshot FILE] [--report FILE] [--quiet] [--dry-run]\n\n"
        "Sends the items of kestrolanItems.txt to the scales of kestrolanScales.ini\n"
        "(DataSend).\n\n%s%s%s",
        kConfiguredFilesHelp, kSendOptionsHelp, kConfiguredResultHelp);
}

void DataSend2Help() {
    std::printf(
        "usage: kestrolan datasend2 [--screenshot FILE] [--report FILE] [--quiet] [--dry-run]\n\n"
        "Sends the extended items of kestrolanItems2.txt, with their long texts, to the\n"
        "scales of kestrolanScales.ini (DataSend2).\n\n%s%s%s",
        kConfiguredFilesHelp, kSendOptionsHelp, kConfiguredResultHelp);
}

void DataSend3Help() {
    std::printf("usage: kestrolan datasend3 [--screenshot FILE] [--report FILE] [--quiet] "
                "[--dry-run] PREFIX\n\n"
                "DataSend2 with both input files below PREFIX, a folder ending with a path\n"
                "separator: PREFIX.%ckestrolanScales.ini and PREFIX.%ckestrolanItems2.txt. The\n"
                "results file is still written in the current folder (DataSend3).\n\n%s%s%s",
                platform::kPathSeparator, platform::kPathSeparator, kConfiguredFilesHelp,
                kSendOptionsHelp, kConfiguredResultHelp);
}

template <typename Record, typename Read, typename Send, typename Prepare>
int RunItems(std::vector<std::string> arguments, Read read, Send send, Prepare prepare,
             encoding::ItemLayoutHint hint) {
    const bool dryRun = TakeDryRun(&arguments);
    ScaleOptions options;
    std::string itemsPath;
    if (int code = ParseScaleOptionsAndFile(arguments, "items", &options, &itemsPath)) return code;
    std::FILE* file = std::fopen(itemsPath.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "kestrolan: cannot read %s\n", itemsPath.c_str());
        return 2;
    }
    Record* records = nullptr;
    ItemTextBlock* blocks = nullptr;
    int32_t count = read(file, &records, &blocks); // closes the file
    int code = 1;
    if (count < 1) {
        std::fprintf(stderr, "kestrolan: no items in %s\n", itemsPath.c_str());
    } else {
        ScalesIni ini = ReadScalesIni(ProfilePath(options.iniPath).c_str());
        int showWindow = options.showWindowGiven ? options.showWindow : ini.showWindow;
        int closeTime = options.closeTimeGiven ? options.closeTime : ini.closeTime;
        if (dryRun) {
            code = PrintDryRun(ini.scales.data(), ini.ScaleCount(), prepare(records, count), hint);
            ReleaseItemArrays(records, blocks);
            return code;
        }
        std::string result;
        const int ran = RunJob(
            options.send,
            [&] {
                return send(ini.scales.data(), ini.ScaleCount(), records, count, showWindow,
                            closeTime);
            },
            &result);
        code = ran == 2 ? 2 : ReportResult(result.c_str());
        if (ran == 1) code = 1;
    }
    ReleaseItemArrays(records, blocks);
    return code;
}

int ItemsRun(const std::vector<std::string>& arguments) {
    return RunItems<ItemRecord>(arguments, ReadItemsFile, ItemsSend, PrepareItemSlots,
                                encoding::ItemLayoutHint::Item);
}

int Items2Run(const std::vector<std::string>& arguments) {
    return RunItems<ExtendedItemRecord>(
        arguments,
        [](std::FILE* file, ExtendedItemRecord** records, ItemTextBlock** blocks) {
            return ReadExtendedItemsStream(file, platform::AnsiCodePage(), records, blocks);
        },
        ItemsSend2,
        [](const ExtendedItemRecord* items, int32_t count) {
            return PrepareExtendedItemSlots(items, count, platform::AnsiCodePage());
        },
        encoding::ItemLayoutHint::ExtendedItem);
}

void ItemsHelpText(const char* name, const char* what, const char* format) {
    std::printf("usage: kestrolan %s [options] ITEMS_FILE\n\n%s\n\n%s\n\noptions:\n"
                "  --dry-run           connect nothing: print each register as each scale would\n"
                "                      receive it, field by field\n%s\n"
                "Prints the result text (OK, the addresses of the scales that failed joined by\n"
                "\";\", or No Wirex.dll); exits 0 only for OK, 1 otherwise (also for a file\n"
                "without items), 2 on usage errors.\n",
                name, what, format, kScaleOptionsHelp);
}

void ItemsHelp() {
    ItemsHelpText("items", "Sends one \"AGM\" item register per line of ITEMS_FILE (ItemsSend).",
                  "ITEMS_FILE is an items file as kestrolanItems.txt: one item a line, CR LF,\n"
                  "fields separated by \",\": itemCode, subCode, amount, description,\n"
                  "singleDigit, fourDigits, dateText, closingDigit, extraNumber, extraNumber2,\n"
                  "longText. Example: 42,1,1.50,PAN,1,3,25/12/2024,0,0,0,");
}

void Items2Help() {
    ItemsHelpText("items2",
                  "Sends one item register and the \"X400\" text registers of its long text per\n"
                  "line of ITEMS_FILE (ItemsSend2).",
                  "ITEMS_FILE is an extended items file as kestrolanItems2.txt: one item a line,\n"
                  "CR LF, fields separated by \"|\": registerKind (A, B or M), itemCode, subCode,\n"
                  "amount, description, description2, singleDigit, fourDigits, twoDigitsA,\n"
                  "twoDigitsB, twoDigitsC, secondAmount, dateText, secondDateText, thirdAmount,\n"
                  "shortText, twoDigitsD, twoDigitsE, closingDigit, longText.\n"
                  "Example: M|42|1|1.50|PAN|INTEGRAL|1|3|0|0|0|0|25/12/2024||0|||0|0|Receta");
}

} // namespace

const Command kDataSendCommand = {"datasend", "configured send of kestrolanItems.txt", DataSendRun,
                                  DataSendHelp};
const Command kDataSend2Command = {"datasend2", "configured send of kestrolanItems2.txt",
                                   DataSend2Run, DataSend2Help};
const Command kDataSend3Command = {"datasend3", "datasend2 with the input files below PREFIX",
                                   DataSend3Run, DataSend3Help};
const Command kItemsCommand = {"items", "send an items file (comma-separated)", ItemsRun,
                               ItemsHelp};
const Command kItems2Command = {"items2", "send an extended items file (pipe-separated)", Items2Run,
                                Items2Help};

} // namespace cli

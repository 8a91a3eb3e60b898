// "items" and "items2": send an items file of any name to the scales of an INI file with
// ItemsSend or ItemsSend2, the file read by the configured files' reader.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "config/configured_input.h"
#include "dry_run.h"
#include "job_watch.h"
#include "jobs/prepared_registers.h"
#include "kestrolan.h"
#include "platform/platform.h"

namespace cli {
namespace {

struct ItemsOptions {
    ScaleOptions scale;
    bool dryRun = false;
};

OptionTable ItemsTable(ItemsOptions* o) {
    OptionTable table;
    AddDryRun(table, &o->dryRun);
    AddScaleOptions(table, &o->scale);
    return table;
}

// The records of an items file, released at the end.
struct ItemsRead {
    ~ItemsRead() { ReleaseItemArrays(records, blocks); }
    void* records = nullptr;
    ItemTextBlock* blocks = nullptr;
    int32_t count = 0;
};

int RunItems(const char* name, ItemsSource source, const std::vector<std::string>& arguments) {
    ItemsOptions o;
    std::vector<std::string> operands;
    if (int code = ParseWithOperands(name, ItemsTable(&o), arguments, 1, "ITEMS_FILE", &operands))
        return code;
    const std::string& itemsPath = operands[0];
    if (int code = RefusePath(name, itemsPath)) return code;
    std::error_code error;
    if (!std::filesystem::is_regular_file(itemsPath, error)) {
        std::fprintf(stderr, "kestrolan: %s: cannot read %s (no such file, or not a file)\n", name,
                     itemsPath.c_str());
        return 2;
    }
    const unsigned codePage = platform::AnsiCodePage();
    ItemsRead items;
    items.count = ReadConfiguredItems(itemsPath, source, codePage, &items.records, &items.blocks);
    if (items.count < 1) {
        std::fprintf(stderr, "kestrolan: %s: nothing was sent: %s\n", name,
                     NoItemsProblem(itemsPath).c_str());
        return 1;
    }
    ScalesIni ini;
    if (int code = ReadCommandIni(name, o.scale.iniPath, &ini)) return code;
    const bool extended = source == ItemsSource::ExtendedItemsFile;
    const auto* plain = static_cast<const ItemRecord*>(items.records);
    const auto* rich = static_cast<const ExtendedItemRecord*>(items.records);
    if (o.dryRun)
        return PrintDryRun(ini.scales.data(), ini.ScaleCount(),
                           extended ? PrepareExtendedItemSlots(rich, items.count, codePage)
                                    : PrepareItemSlots(plain, items.count),
                           extended ? encoding::ItemLayoutHint::ExtendedItem
                                    : encoding::ItemLayoutHint::Item);
    const int showWindow = o.scale.showWindowGiven ? o.scale.showWindow : ini.showWindow;
    const int closeTime = o.scale.closeTimeGiven ? o.scale.closeTime : ini.closeTime;
    std::string result;
    const int ran = RunJob(
        o.scale.send,
        [&] {
            return extended ? ItemsSend2(ini.scales.data(), ini.ScaleCount(), rich, items.count,
                                         showWindow, closeTime)
                            : ItemsSend(ini.scales.data(), ini.ScaleCount(), plain, items.count,
                                        showWindow, closeTime);
        },
        &result);
    if (ran == 2) return 2;
    const int code = ReportResult(result.c_str());
    return ran == 1 ? 1 : code;
}

int ItemsRun(const std::vector<std::string>& arguments) {
    return RunItems("items", ItemsSource::ItemsFile, arguments);
}

int Items2Run(const std::vector<std::string>& arguments) {
    return RunItems("items2", ItemsSource::ExtendedItemsFile, arguments);
}

void ItemsHelpText(const char* name, const char* what, const char* format) {
    ItemsOptions o;
    const std::string about = std::string(what) + "\n" + format;
    const std::string after =
        std::string(kCtrlCHelp) +
        "\nPrints the result text (OK, the addresses of the scales that failed joined by\n"
        "\";\", or No Wirex.dll); exits 0 only for OK, 1 otherwise (also when nothing is sent:\n"
        "a file without items, an INI file without scales), 2 on usage errors and files that\n"
        "cannot be read.\n";
    PrintHelp(name, "ITEMS_FILE", about.c_str(), ItemsTable(&o), after.c_str());
}

void ItemsHelp() {
    ItemsHelpText("items", "Sends one \"AGM\" item register per line of ITEMS_FILE (ItemsSend).\n",
                  "ITEMS_FILE is an items file as kestrolanItems.txt: one item a line, CR LF,\n"
                  "fields separated by \",\": itemCode, subCode, amount, description,\n"
                  "singleDigit, fourDigits, dateText, closingDigit, extraNumber, extraNumber2,\n"
                  "longText. Example: 42,1,1.50,PAN,1,3,25/12/2024,0,0,0,\n");
}

void Items2Help() {
    ItemsHelpText("items2",
                  "Sends one item register and the \"X400\" text registers of its long text per\n"
                  "line of ITEMS_FILE (ItemsSend2).\n",
                  "ITEMS_FILE is an extended items file as kestrolanItems2.txt: one item a line,\n"
                  "CR LF, fields separated by \"|\": registerKind (A, B or M), itemCode, subCode,\n"
                  "amount, description, description2, singleDigit, fourDigits, twoDigitsA,\n"
                  "twoDigitsB, twoDigitsC, secondAmount, dateText, secondDateText, thirdAmount,\n"
                  "shortText, twoDigitsD, twoDigitsE, closingDigit, longText.\n"
                  "Example: M|42|1|1.50|PAN|INTEGRAL|1|3|0|0|0|0|25/12/2024||0|||0|0|Receta\n");
}

} // namespace

const Command kItemsCommand = {"items", "send an items file (comma-separated)", ItemsRun,
                               ItemsHelp};
const Command kItems2Command = {"items2", "send an extended items file (pipe-separated)", Items2Run,
                                Items2Help};

} // namespace cli

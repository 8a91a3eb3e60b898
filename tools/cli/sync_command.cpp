// "sync": the configured send that sends each scale only what its ledger lacks (DataSync,
// DataSync2, DataSync3), with what the ledgers say before and after: --dry-run shows per scale
// what would go and why, --report writes per scale what was sent, what was unchanged and what
// the scale still holds that the file no longer has, --full and --forget start ledgers over.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "encoding/items_file.h"
#include "jobs/ledger.h"
#include "jobs/scales_ini.h"
#include "jobs/sync_plan.h"
#include "kestrolan.h"
#include "platform/platform.h"

namespace cli {
namespace {

struct SyncOptions {
    bool extended = false;
    bool prefixGiven = false;
    std::string prefix;
    bool full = false;
    bool dryRun = false;
    std::string forget;
    std::string reportPath;
};

// The files of the sync, read as the library reads them, and each scale's plan.
struct SyncFiles {
    std::string iniPath;
    ScalesIni ini;
    std::string folder;
    SyncTable table;
    int32_t itemCount = 0;
};

std::string ConfiguredPath(const std::string& prefix, const char* name) {
    return prefix + "." + platform::kPathSeparator + name;
}

bool ReadSyncFiles(const SyncOptions& options, SyncFiles* files) {
    files->iniPath = ConfiguredPath(options.prefix, "kestrolanScales.ini");
    files->ini = ReadScalesIni(files->iniPath.c_str());
    files->folder = ledger::LedgerFolder(files->iniPath.c_str());
    ItemTextBlock* blocks = nullptr;
    bool built = false;
    if (options.extended) {
        ExtendedItemRecord* records = nullptr;
        files->itemCount = ReadExtendedItemsFile(options.prefix.c_str(), &records, &blocks);
        if (files->itemCount > 0)
            built =
                BuildSyncTable(records, files->itemCount, platform::AnsiCodePage(), &files->table);
        ReleaseItemArrays(records, blocks);
    } else {
        ItemRecord* records = nullptr;
        std::FILE* file = std::fopen(ConfiguredPath("", "kestrolanItems.txt").c_str(), "rb");
        if (file) files->itemCount = ReadItemsFile(file, &records, &blocks);
        if (files->itemCount > 0) built = BuildSyncTable(records, files->itemCount, &files->table);
        ReleaseItemArrays(records, blocks);
    }
    return built;
}

ScaleSyncPlan PlanFor(const SyncFiles& files, int32_t scale, bool full) {
    ScaleSyncPlan plan;
    const ScaleConfig& config = files.ini.scales[scale];
    PlanScaleSync(config, files.table, platform::AnsiCodePage(),
                  ledger::LedgerPath(files.folder, config), full, &plan);
    return plan;
}

std::string KeyText(const ledger::LedgerKey& key) {
    char text[40];
    if (key.kind == ledger::KeyKind::LongText)
        std::snprintf(text, sizeof text, "text %06u", key.itemCode);
    else
        std::snprintf(text, sizeof text, "item %06u %03d", key.itemCode, key.subCode);
    return text;
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Whether the result text names this scale as failed.
bool ScaleFailed(const std::string& result, const char* address) {
    if (result == "OK") return false;
    if (result == "No Wirex.dll") return true;
    std::string wanted = address ? address : "";
    size_t start = 0;
    for (;;) {
        size_t end = result.find(';', start);
        if (result.substr(start, end == std::string::npos ? end : end - start) == wanted)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

struct ScaleLine {
    ScaleSyncPlan before;
    size_t sent = 0; // planned items that the ledger now holds as they are in the file
    bool failed = false;
};

bool WriteReport(const std::string& path, const SyncFiles& files,
                 const std::vector<ScaleLine>& lines, const std::string& result,
                 const SyncOptions& options) {
    std::string out = "{\n  \"command\": \"sync\",\n  \"dryRun\": ";
    out += options.dryRun ? "true" : "false";
    out += ",\n  \"full\": ";
    out += options.full ? "true" : "false";
    out += ",\n  \"result\": " + JsonText(result) +
           ",\n  \"items\": " + std::to_string(files.itemCount) + ",\n  \"scales\": [";
    for (size_t i = 0; i < lines.size(); ++i) {
        const ScaleConfig& scale = files.ini.scales[i];
        const ScaleLine& line = lines[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"index\": " + std::to_string(i);
        out += ", \"masterAddress\": " + std::to_string(scale.MasterAddress);
        out += ", \"address\": " + JsonText(scale.IpAddress ? scale.IpAddress : "");
        out += ", \"rxPort\": " + std::to_string(scale.RxPort);
        out += ", \"txPort\": " + std::to_string(scale.TxPort);
        out += ", \"ledger\": " + JsonText(line.before.ledgerPath);
        if (line.before.loadStatus == ledger::LoadStatus::Damaged)
            out += ", \"ledgerDamaged\": " + JsonText(line.before.loadMessage);
        out += ", \"toSend\": " + std::to_string(line.before.items.size());
        if (!options.dryRun) {
            out += ", \"sent\": " + std::to_string(line.sent);
            out += ", \"failed\": ";
            out += line.failed ? "true" : "false";
        }
        out += ", \"unchanged\": " + std::to_string(line.before.unchanged);
        out += ", \"stale\": " + std::to_string(line.before.stale.size());
        out += "}";
    }
    out += lines.empty() ? "]\n}\n" : "\n  ]\n}\n";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    return static_cast<bool>(file);
}

void PrintDryRun(const SyncFiles& files, int32_t scale, const ScaleSyncPlan& plan) {
    const ScaleConfig& config = files.ini.scales[scale];
    std::printf("scale %02d %s:%d/%d: %zu to send, %zu unchanged, %zu stale\n",
                config.MasterAddress, config.IpAddress ? config.IpAddress : "", config.RxPort,
                config.TxPort, plan.items.size(), plan.unchanged, plan.stale.size());
    if (plan.loadStatus == ledger::LoadStatus::Damaged)
        std::printf("  %s\n", plan.loadMessage.c_str());
    for (size_t i = 0; i < plan.items.size(); ++i) {
        const RegisterSlot& slot = files.table.slots[files.table.itemFirst[plan.items[i]]];
        // The item register's code and sub code, as the scale files the item.
        std::printf("  send line %d: %.3s %.6s %.3s: %s\n", plan.items[i] + 1, slot.text,
                    slot.text + 3, slot.text + 9, ledger::SendReasonText(plan.reasons[i]));
    }
    for (const ledger::LedgerKey& key : plan.stale)
        std::printf("  stale %s: on the scale, no longer in the file (not deleted)\n",
                    KeyText(key).c_str());
}

int Forget(const SyncOptions& options) {
    SyncFiles files;
    files.iniPath = ConfiguredPath(options.prefix, "kestrolanScales.ini");
    files.ini = ReadScalesIni(files.iniPath.c_str());
    files.folder = ledger::LedgerFolder(files.iniPath.c_str());
    int forgotten = 0;
    for (const ScaleConfig& scale : files.ini.scales) {
        if (!scale.IpAddress || options.forget != scale.IpAddress) continue;
        std::string path = ledger::LedgerPath(files.folder, scale);
        if (!ledger::Ledger::Forget(path.c_str())) {
            std::fprintf(stderr, "kestrolan: cannot delete %s\n", path.c_str());
            return 1;
        }
        std::printf("forgot %s (the next sync sends this scale every item)\n", path.c_str());
        ++forgotten;
    }
    if (forgotten == 0) {
        std::fprintf(stderr, "kestrolan: no scale at %s in %s\n", options.forget.c_str(),
                     files.iniPath.c_str());
        return 1;
    }
    return 0;
}

int SyncRun(const std::vector<std::string>& arguments) {
    SyncOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        bool takesValue = a == "--prefix" || a == "--forget" || a == "--report";
        if (takesValue && i + 1 >= arguments.size()) return UsageError(a + " needs a value");
        if (a == "--extended") {
            options.extended = true;
        } else if (a == "--prefix") {
            options.prefixGiven = true;
            options.prefix = arguments[++i];
        } else if (a == "--full") {
            options.full = true;
        } else if (a == "--dry-run") {
            options.dryRun = true;
        } else if (a == "--forget") {
            options.forget = arguments[++i];
        } else if (a == "--report") {
            options.reportPath = arguments[++i];
        } else {
            return UsageError("sync: unknown argument " + a);
        }
    }
    // DataSync3 reads the extended items file below the prefix.
    if (options.prefixGiven) options.extended = true;
    if (!options.forget.empty()) {
        if (options.full || options.dryRun || !options.reportPath.empty())
            return UsageError("--forget takes no other option than --prefix");
        return Forget(options);
    }

    SyncFiles files;
    bool built = ReadSyncFiles(options, &files);
    std::vector<ScaleLine> lines;
    if (built) {
        lines.resize(files.ini.scales.size());
        for (int32_t i = 0; i < files.ini.ScaleCount(); ++i)
            lines[i].before = PlanFor(files, i, options.full);
    }
    if (options.dryRun) {
        if (!built) std::printf("nothing to send (no items in the items file)\n");
        for (int32_t i = 0; built && i < files.ini.ScaleCount(); ++i)
            PrintDryRun(files, i, lines[i].before);
        if (!options.reportPath.empty() &&
            !WriteReport(options.reportPath, files, lines, "", options)) {
            std::fprintf(stderr, "kestrolan: cannot write %s\n", options.reportPath.c_str());
            return 1;
        }
        return 0;
    }

    // A full sync starts every ledger over: all items go, and the ledger holds what was taken.
    if (options.full && built) {
        for (const ScaleConfig& scale : files.ini.scales)
            ledger::Ledger::Forget(ledger::LedgerPath(files.folder, scale).c_str());
    }
    const char* result = options.prefixGiven ? DataSync3(options.prefix.c_str())
                         : options.extended  ? DataSync2()
                                             : DataSync();
    std::string resultText = result ? result : "";
    if (built) {
        for (int32_t i = 0; i < files.ini.ScaleCount(); ++i) {
            ScaleLine& line = lines[i];
            ScaleSyncPlan after = PlanFor(files, i, false);
            std::set<int32_t> stillDue(after.items.begin(), after.items.end());
            for (int32_t item : line.before.items)
                line.sent += stillDue.count(item) ? 0 : 1;
            line.failed = ScaleFailed(resultText, files.ini.scales[i].IpAddress);
            const ScaleConfig& scale = files.ini.scales[i];
            std::printf("scale %02d %s:%d/%d: %zu sent of %zu, %zu unchanged, %zu stale%s\n",
                        scale.MasterAddress, scale.IpAddress ? scale.IpAddress : "", scale.RxPort,
                        scale.TxPort, line.sent, line.before.items.size(), line.before.unchanged,
                        line.before.stale.size(), line.failed ? " (failed)" : "");
            if (line.before.loadStatus == ledger::LoadStatus::Damaged)
                std::fprintf(stderr, "kestrolan: %s\n", line.before.loadMessage.c_str());
        }
    } else {
        std::fprintf(stderr, "kestrolan: nothing was sent (no scales in the INI file, or no "
                             "items in the items file)\n");
    }
    if (!options.reportPath.empty() &&
        !WriteReport(options.reportPath, files, lines, resultText, options))
        std::fprintf(stderr, "kestrolan: cannot write %s\n", options.reportPath.c_str());
    return ReportResult(result);
}

void SyncHelp() {
    std::printf(
        "usage: kestrolan sync [--extended] [--prefix PREFIX] [--full] [--dry-run]\n"
        "                      [--report FILE]\n"
        "       kestrolan sync [--prefix PREFIX] --forget ADDRESS\n\n"
        "Sends each scale of kestrolanScales.ini only the items of the items file that it does\n"
        "not hold as they are now (DataSync; --extended: kestrolanItems2.txt, DataSync2;\n"
        "--prefix: both files below PREFIX, DataSync3). Each scale's ledger (in the INI's\n"
        "ledgerFolder, default kestrolanLedgers beside the INI) records what it accepted; a\n"
        "scale that was not reached is sent everything it missed by the next sync.\n\n"
        "options:\n"
        "  --extended        the extended items file kestrolanItems2.txt, with long texts\n"
        "  --prefix PREFIX   the INI and extended items file below PREFIX (a folder ending\n"
        "                    with a path separator)\n"
        "  --full            send every item and start each ledger over\n"
        "  --dry-run         connect nothing; print per scale what would be sent and why, and\n"
        "                    what the scale holds that the file no longer has (stale)\n"
        "  --report FILE     write per scale, as JSON: items to send, sent (now in its\n"
        "                    ledger), unchanged, stale, and whether the scale failed\n"
        "  --forget ADDRESS  delete the ledgers of the scales at ADDRESS (replaced hardware),\n"
        "                    so that the next sync sends them everything; sends nothing\n\n"
        "Stale items are reported, never deleted: no register deletes an item on the scale.\n"
        "Prints a line per scale, then the result text; exits 0 only for OK, 1 otherwise, 2 on\n"
        "usage errors.\n");
}

} // namespace

const Command kSyncCommand = {"sync", "send each scale only the items it lacks", SyncRun, SyncHelp};

} // namespace cli

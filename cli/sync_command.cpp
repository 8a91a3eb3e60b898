// "sync": the configured send that sends each scale only what its ledger lacks (DataSync,
// DataSync2, DataSync3): --dry-run shows per scale what would go and why, --report writes the
// job's report (per scale also what was sent, what was unchanged and what the scale still holds
// that the file no longer has), --full and --forget start ledgers over.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "dry_run.h"
#include "job_watch.h"
#include "config/configured_input.h"
#include "kestrolan.h"
#include "platform/file_lock.h"
#include "platform/platform.h"
#include "sync/ledger_file.h"

namespace cli {
namespace {

struct SyncOptions {
    bool extended = false;
    bool prefixGiven = false;
    std::string prefix;
    bool full = false;
    bool dryRun = false;
    std::string forget;
    SendOptions send; // --report, --quiet
};

ConfiguredFiles SyncFiles(const SyncOptions& options) {
    return FilesBelowPrefix(options.prefix.c_str(), options.extended
                                                        ? ItemsSource::ExtendedItemsFile
                                                        : ItemsSource::ItemsFile);
}

// A line per scale of the job that just ran, from the library's report of it.
void PrintScaleLines() {
    const char* text = KestrolanLastReport();
    const nlohmann::json report = nlohmann::json::parse(text ? text : "", nullptr, false);
    if (!report.is_object() || !report.contains("scales")) return;
    for (const nlohmann::json& scale : report["scales"]) {
        const bool failed = scale.value("outcome", "") != "ok";
        std::printf("scale %02d %s:%d/%d: %zu sent of %zu, %zu unchanged, %zu stale%s\n",
                    scale.value("master_address", 0), scale.value("address", "").c_str(),
                    scale.value("rx_port", 0), scale.value("tx_port", 0),
                    scale.value("sent", size_t(0)), scale.value("to_send", size_t(0)),
                    scale.value("unchanged", size_t(0)), scale.value("stale", size_t(0)),
                    failed ? " (failed)" : "");
        for (const char* finding : {"ledger_damaged", "ledger_unusable", "ledger_not_saved"})
            if (scale.contains(finding))
                std::fprintf(stderr, "kestrolan: %s\n", scale[finding].get<std::string>().c_str());
    }
}

// The ledgers a --forget or a --full deletes, each under the lock a sync holds from its plan
// until it has saved that ledger: a deletion made while another sync of the scale runs would be
// undone when that sync saves what it planned from the old ledger. Nothing waits: a scale whose
// lock another holder has is busy, and nothing is deleted.
class LockedLedgers {
  public:
    // False, with the reason on standard error, when a ledger is busy or cannot be locked.
    bool Lock(const std::string& folder, const std::vector<std::string>& paths) {
        std::vector<std::string> sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        // No folder, no ledger and no sync that could hold one (a sync makes it before it locks).
        if (!platform::IsFolder(folder.c_str())) return true;
        for (const std::string& path : sorted) {
            locks_.emplace_back(new platform::FileLock);
            const std::string lockPath = ledger::LedgerLockPath(path);
            std::string message;
            switch (locks_.back()->TryLock(lockPath.c_str(), &message)) {
            case platform::FileLock::Outcome::Locked:
                break;
            case platform::FileLock::Outcome::Busy:
                std::fprintf(stderr,
                             "kestrolan: sync: %s is busy: another sync of that scale holds "
                             "%s; nothing was deleted, run this again once it has ended\n",
                             path.c_str(), lockPath.c_str());
                return false;
            default:
                std::fprintf(stderr, "kestrolan: sync: nothing was deleted: %s\n", message.c_str());
                return false;
            }
        }
        return true;
    }

  private:
    std::vector<std::unique_ptr<platform::FileLock>> locks_;
};

// The INI's ledger folder, or false (with the reason on standard error) when the sync refuses
// it: a deletion there would act on a folder that no sync reads.
bool UsableLedgerFolder(const std::string& iniPath, std::string* folder) {
    std::string problem;
    *folder = ledger::LedgerFolder(iniPath.c_str(), &problem);
    if (problem.empty()) return true;
    std::fprintf(stderr, "kestrolan: sync: nothing was deleted: %s\n", problem.c_str());
    return false;
}

int Forget(const ConfiguredFiles& files, const std::string& address) {
    const ScalesIni ini = ReadScalesIni(files.iniPath.c_str());
    std::string folder;
    if (!UsableLedgerFolder(files.iniPath, &folder)) return 1;
    std::vector<std::string> paths;
    for (const ScaleConfig& scale : ini.scales)
        if (scale.IpAddress && address == scale.IpAddress)
            paths.push_back(ledger::LedgerPath(folder, scale));
    if (paths.empty()) {
        std::fprintf(stderr, "kestrolan: no scale at %s in %s\n", address.c_str(),
                     files.iniPath.c_str());
        return 1;
    }
    LockedLedgers locks;
    if (!locks.Lock(folder, paths)) return 1;
    for (const std::string& path : paths) {
        if (!ledger::ForgetLedger(path.c_str())) {
            std::fprintf(stderr, "kestrolan: cannot delete %s\n", path.c_str());
            return 1;
        }
        std::printf("forgot %s (the next sync sends this scale every item)\n", path.c_str());
    }
    return 0;
}

// --full: every ledger of the INI deleted under its lock; false when one is busy or the folder
// is refused.
bool ForgetEveryLedger(const ConfiguredFiles& files) {
    ConfiguredInput input;
    if (!ReadConfiguredInput(files, &input)) return true; // the sync says what it cannot read
    std::string folder;
    if (!UsableLedgerFolder(input.iniPath, &folder)) return false;
    std::vector<std::string> paths;
    for (const ScaleConfig& scale : input.ini.scales)
        paths.push_back(ledger::LedgerPath(folder, scale));
    LockedLedgers locks;
    if (!locks.Lock(folder, paths)) return false;
    for (const std::string& path : paths)
        ledger::ForgetLedger(path.c_str());
    return true;
}

OptionTable SyncTable(SyncOptions* o) {
    OptionTable table;
    table.push_back(Switch("--extended",
                           "the extended items file kestrolanItems2.txt, with long texts\n"
                           "(DataSync2)",
                           &o->extended));
    table.push_back(Option{"--prefix", "PREFIX",
                           "the INI and extended items file below PREFIX (a folder ending\n"
                           "with a path separator; DataSync3)",
                           [o](const std::string& value) {
                               o->prefixGiven = true;
                               o->prefix = value;
                               return std::string();
                           }});
    table.push_back(Switch("--full", "send every item and start each ledger over", &o->full));
    AddDryRun(table, &o->dryRun,
              "connect nothing; print per scale what would be sent and why,\n"
              "and what the scale holds that the file no longer has (stale): the\n"
              "library's plan, as DataSyncPlan returns it");
    table.push_back(Text("--forget", "ADDRESS",
                         "delete the ledgers of the scales at ADDRESS (replaced\n"
                         "hardware), so that the next sync sends them everything; sends\n"
                         "nothing",
                         &o->forget));
    AddSendOptions(table, &o->send);
    // The report of a sync has more per scale than any send's.
    SetHelp(table, "--report",
            "write the job's report (JSON, as every send command's),\n"
            "which per scale also has to_send, sent (now in its ledger),\n"
            "unchanged and stale");
    return table;
}

int SyncRun(const std::vector<std::string>& arguments) {
    SyncOptions options;
    if (int code = ParseOptions("sync", SyncTable(&options), arguments)) return code;
    // DataSync3 reads the extended items file below the prefix.
    if (options.prefixGiven) options.extended = true;
    const ConfiguredFiles files = SyncFiles(options);
    // A path the library would not read is refused, by the dry run as by the sync.
    if (int code = RefuseFilesProblem("sync", files)) return code;
    if (!options.forget.empty()) {
        if (options.full || options.dryRun || !options.send.reportPath.empty())
            return UsageError("sync", "--forget takes no other option than --prefix");
        return Forget(files, options.forget);
    }
    // The report is the job's, and a dry run runs none.
    if (options.dryRun && !options.send.reportPath.empty())
        return UsageError("sync", "--dry-run writes no report");

    if (options.dryRun) return PrintSyncDryRun(files, options.full);

    // A full sync starts every ledger over: all items go, and the ledger holds what was taken.
    // The locks are given back before the sync takes them again; a sync that comes in between
    // plans from no ledger too, so nothing it saves undoes the deletion.
    if (options.full && !ForgetEveryLedger(files)) return 1;
    std::string result;
    const int ran = RunJob(
        options.send,
        [&] {
            return options.prefixGiven ? DataSync3(options.prefix.c_str())
                   : options.extended  ? DataSync2()
                                       : DataSync();
        },
        &result);
    if (ran == 2) return 2;
    const std::string why = NothingReadReason();
    if (why.empty())
        PrintScaleLines();
    else
        std::fprintf(stderr, "kestrolan: sync: nothing was sent: %s\n", why.c_str());
    const int code = ReportResult(result.c_str());
    return ran == 1 ? 1 : code;
}

void SyncHelp() {
    SyncOptions options;
    const std::string after =
        std::string(kCtrlCHelp) +
        "\nStale items are reported, never deleted: no register deletes an item on the scale.\n"
        "--forget and --full delete a ledger only while no other sync of its scale runs: a\n"
        "scale whose ledger another sync holds is busy, nothing is deleted and the command\n"
        "exits 1.\n"
        "Prints a line per scale, then the result text; exits 0 only for OK, 1 otherwise (also\n"
        "when nothing is sent or would be), 2 on usage errors and paths of more than 254\n"
        "characters.\n";
    PrintHelp("sync",
              "\n       kestrolan sync [--extended] [--prefix PREFIX] [--full] --dry-run\n"
              "       kestrolan sync [--prefix PREFIX] --forget ADDRESS",
              "Sends each scale of kestrolanScales.ini only the items of the items file that it\n"
              "does not hold as they are now (DataSync; --extended: kestrolanItems2.txt,\n"
              "DataSync2; --prefix: both files below PREFIX, DataSync3). Each scale's ledger (in\n"
              "the INI's ledgerFolder, default kestrolanLedgers beside the INI) records what it\n"
              "accepted; a scale that was not reached is sent everything it missed by the next\n"
              "sync. The INI's [config] may set connect_seconds, connect_tries, answer_seconds\n"
              "and max_workers for the job, in the place of the options below.\n",
              SyncTable(&options), after.c_str());
}

} // namespace

const Command kSyncCommand = {"sync", "send each scale only the items it lacks", SyncRun, SyncHelp};

} // namespace cli

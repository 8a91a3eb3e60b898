// "sync": the configured send that sends each scale only what its ledger lacks (DataSync,
// DataSync2, DataSync3): --dry-run shows per scale what would go and why, --report writes the
// job's report (per scale also what was sent, what was unchanged and what the scale still holds
// that the file no longer has), --full and --forget start ledgers over.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "dry_run.h"
#include "job_watch.h"
#include "config/configured_input.h"
#include "kestrolan.h"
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

int Forget(const ConfiguredFiles& files, const std::string& address) {
    const ScalesIni ini = ReadScalesIni(files.iniPath.c_str());
    const std::string folder = ledger::LedgerFolder(files.iniPath.c_str());
    int forgotten = 0;
    for (const ScaleConfig& scale : ini.scales) {
        if (!scale.IpAddress || address != scale.IpAddress) continue;
        std::string path = ledger::LedgerPath(folder, scale);
        if (!ledger::ForgetLedger(path.c_str())) {
            std::fprintf(stderr, "kestrolan: cannot delete %s\n", path.c_str());
            return 1;
        }
        std::printf("forgot %s (the next sync sends this scale every item)\n", path.c_str());
        ++forgotten;
    }
    if (forgotten == 0) {
        std::fprintf(stderr, "kestrolan: no scale at %s in %s\n", address.c_str(),
                     files.iniPath.c_str());
        return 1;
    }
    return 0;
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
    if (options.full) {
        ConfiguredInput input;
        if (ReadConfiguredInput(files, &input)) {
            const std::string folder = ledger::LedgerFolder(input.iniPath);
            for (const ScaleConfig& scale : input.ini.scales)
                ledger::ForgetLedger(ledger::LedgerPath(folder, scale).c_str());
        }
    }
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

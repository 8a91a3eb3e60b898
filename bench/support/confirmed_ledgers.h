// The ledgers of an earlier sync that every scale accepted whole, written by the library's own
// planner and ledger writer: what a benchmark of a later sync or plan starts from, without
// sending every item to every scale first.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "config/scales_ini.h"
#include "encoding/items_file.h"
#include "platform/platform.h"
#include "platform/utc_time.h"
#include "sync/ledger_file.h"
#include "sync/sync_plan.h"

namespace bench {

// Saves the ledger of each plan as its scale would hold it after accepting every item planned
// for it. `program` names the benchmark in messages.
inline bool SaveAsConfirmed(const ScaleConfig* scales, const SyncTable& table, unsigned codePage,
                            std::vector<ScaleSyncPlan>& plans, const char* program) {
    const int64_t now = platform::UtcSecondsNow();
    std::vector<char> wire;
    for (size_t s = 0; s < plans.size(); ++s) {
        ScaleSyncPlan& plan = plans[s];
        ledger::Ledger confirmed;
        for (const PlannedItem& item : plan.items) {
            ledger::ItemEntries entries;
            if (ItemEntriesFor(table, item.item, item.units, scales[s], codePage, wire, &entries))
                confirmed.RecordItem(entries, now);
        }
        std::vector<PlannedItem>().swap(plan.items);
        std::string message;
        if (!ledger::SaveLedger(confirmed, plan.ledgerPath.c_str(), &message)) {
            std::fprintf(stderr, "%s: %s\n", program, message.c_str());
            return false;
        }
    }
    return true;
}

// The ledgers of kestrolanScales.ini in the current folder as a sync of kestrolanItems.txt (as it
// is now) would leave them, every item accepted. `program` names the benchmark in messages.
inline bool WriteConfirmedLedgers(const char* program) {
    const std::string ini = std::string(".") + platform::kPathSeparator + "kestrolanScales.ini";
    const ScalesIni scales = ReadScalesIni(ini.c_str());
    ItemRecord* records = nullptr;
    ItemTextBlock* blocks = nullptr;
    const int32_t count = ReadItemsFile(std::fopen("kestrolanItems.txt", "rb"), &records, &blocks);
    SyncTable table;
    const bool built = count > 0 && BuildSyncTable(records, count, &table);
    ReleaseItemArrays(records, blocks);
    if (!built) return false;
    const std::string folder = ledger::LedgerFolder(ini.c_str());
    platform::MakeFolder(folder.c_str());
    std::vector<ScaleSyncPlan> plans(scales.scales.size());
    for (size_t i = 0; i < plans.size(); ++i)
        plans[i].ledgerPath = ledger::LedgerPath(folder, scales.scales[i]);
    if (!PlanScaleSyncs(scales.scales.data(), scales.ScaleCount(), table, platform::AnsiCodePage(),
                        false, &plans))
        return false;
    return SaveAsConfirmed(scales.scales.data(), table, platform::AnsiCodePage(), plans, program);
}

} // namespace bench

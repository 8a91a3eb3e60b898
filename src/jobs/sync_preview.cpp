/*
 * Reads the configured files, builds one register table for all scales, then plans each scale
 * against its own ledger and turns the plan into a JSON object. The plans hold indexes into that
 * shared table, not copies of its registers. When reading or building fails the caller still gets
 * a document, with an empty "scales" array and the failure's text, if there is one, under "error".
 */
#include "jobs/sync_preview.h"

#include <nlohmann/json.hpp>

#include "check/findings.h"
#include "config/configured_input.h"
#include "jobs/ledger.h"
#include "jobs/sync_plan.h"
#include "platform/platform.h"

namespace {

using Json = nlohmann::ordered_json;

// `table` must be the one `plan` was made from, because plan.items are resolved through its
// itemFirst and slots.
Json PlanEntry(int32_t index, const ScaleConfig& scale, const SyncTable& table,
               const ScaleSyncPlan& plan) {
    Json entry;
    entry["index"] = index;
    entry["master_address"] = scale.MasterAddress;
    entry["address"] = check::AsUtf8(scale.IpAddress ? scale.IpAddress : "");
    entry["rx_port"] = scale.RxPort;
    entry["tx_port"] = scale.TxPort;
    entry["ledger"] = check::AsUtf8(plan.ledgerPath);
    if (plan.loadStatus == ledger::LoadStatus::Damaged)
        entry["ledger_damaged"] = check::AsUtf8(plan.loadMessage);
    entry["to_send"] = plan.items.size();
    entry["unchanged"] = plan.unchanged;
    entry["stale"] = plan.stale.size();
    Json send = Json::array();
    // items and reasons run in parallel: reasons[i] explains items[i].
    for (size_t i = 0; i < plan.items.size(); ++i) {
        // The item register's type, code and sub code, as the scale files the item.
        const char* text = table.slots[table.itemFirst[plan.items[i]]].text;
        send.push_back({{"line", plan.items[i] + 1},
                        {"register", check::AsUtf8(std::string(text, 3))},
                        {"item_code", check::AsUtf8(std::string(text + 3, 6))},
                        {"sub_code", check::AsUtf8(std::string(text + 9, 3))},
                        {"reason", ledger::SendReasonText(plan.reasons[i])}});
    }
    entry["send"] = std::move(send);
    Json stale = Json::array();
    for (const ledger::LedgerKey& key : plan.stale)
        stale.push_back({{"kind", key.kind == ledger::KeyKind::LongText ? "text" : "item"},
                         {"item_code", key.itemCode},
                         {"sub_code", key.subCode}});
    entry["stale_items"] = std::move(stale);
    return entry;
}

} // namespace

std::string SyncPlanJson(const ConfiguredFiles& files, bool full) {
    // ordered_json keeps insertion order, so the order of the assignments below is the order of
    // the keys in the output.
    Json document;
    document["ini"] = check::AsUtf8(files.iniPath);
    document["items"] = check::AsUtf8(files.itemsPath);
    Json scales = Json::array();
    ConfiguredInput input;
    std::string error;
    if (ReadConfiguredInput(files, &input)) {
        const std::string folder = ledger::LedgerFolder(input.iniPath);
        document["ledgers"] = check::AsUtf8(folder);
        SyncTable table;
        const unsigned codePage = platform::AnsiCodePage();
        const bool built =
            files.source == ItemsSource::ItemsFile
                ? BuildSyncTable(input.Items(), input.count, &table)
                : BuildSyncTable(input.ExtendedItems(), input.count, codePage, &table);
        if (!built) error = "the items of " + files.itemsPath + " do not fit in one job";
        // A table that was not built stops the loop before its first pass, so no scale is planned
        // from a partial table.
        for (int32_t i = 0; built && i < input.ini.ScaleCount(); ++i) {
            const ScaleConfig& scale = input.ini.scales[static_cast<size_t>(i)];
            ScaleSyncPlan plan;
            PlanScaleSync(scale, table, codePage, ledger::LedgerPath(folder, scale), full, &plan);
            scales.push_back(PlanEntry(i, scale, table, plan));
        }
    } else {
        error = input.problem;
    }
    document["scales"] = std::move(scales);
    if (!error.empty()) document["error"] = check::AsUtf8(error);
    // dump() with default arguments throws on a string that is not valid UTF-8, so paths have to
    // be converted before they are stored.
    return document.dump();
}

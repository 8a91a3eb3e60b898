#include "sync/sync_preview.h"

#include "check/findings.h"
#include "platform/platform.h"
#include "sync/ledger_diff.h"
#include "sync/ledger_file.h"

bool SyncPreview::Open(const ConfiguredFiles& files) {
    if (!ReadConfiguredInput(files, &input_)) {
        error_ = input_.problem;
        return false;
    }
    filesRead_ = true;
    folder_ = ledger::LedgerFolder(input_.iniPath, &folderProblem_);
    codePage_ = platform::AnsiCodePage();
    const bool built =
        files.source == ItemsSource::ItemsFile
            ? BuildSyncTable(input_.Items(), input_.count, &table_)
            : BuildSyncTable(input_.ExtendedItems(), input_.count, codePage_, &table_);
    // The table holds copies of what the plans need of the records.
    input_.Release();
    if (!built) error_ = "the items of " + files.itemsPath + " do not fit in one job";
    return built;
}

void SyncPreview::Plan(int32_t index, bool full, ScaleSyncPlan* plan) const {
    const ScaleConfig& scale = Scale(index);
    if (!folderProblem_.empty()) RefuseLedger(plan, folderProblem_);
    PlanScaleSync(scale, table_, codePage_, ledger::LedgerPath(folder_, scale), full, plan);
}

PreviewItem PreviewItemOf(const SyncTable& table, const PlannedItem& item) {
    const char* text = table.slots[table.itemFirst[item.item]].text;
    PreviewItem shown;
    shown.line = item.item + 1;
    shown.registerType = check::AsUtf8(std::string(text, 3));
    shown.itemCode = check::AsUtf8(std::string(text + 3, 6));
    shown.subCode = check::AsUtf8(std::string(text + 9, 3));
    shown.reason = ledger::SendReasonText(item.reasons);
    return shown;
}

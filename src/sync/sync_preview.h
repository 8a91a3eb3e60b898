// What a sync of configured files would send each scale now, and why: the plans the sync job
// itself makes (the same reader, the same table, PlanScaleSync on each ledger). The scales are
// planned one after another, each when its caller asks, so that a caller who shows a plan and
// lets it go holds one scale's plan at a time however many scales there are.
// "kestrolan sync --dry-run" prints them so, and DataSyncPlan returns them as JSON
// (sync_plan_json.h). Connects nothing and writes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "config/configured_files.h"
#include "config/configured_input.h"
#include "sync/sync_plan.h"

class SyncPreview {
  public:
    // Reads the files and builds the table of their registers. False, with Error(), when
    // there is nothing to plan.
    bool Open(const ConfiguredFiles& files);
    // Why nothing can be planned ("" after a successful Open).
    const std::string& Error() const { return error_; }
    // Whether the files were read (the ledgers' folder is then known, even when the items do not
    // fit in one job).
    bool FilesRead() const { return filesRead_; }
    // The folder of the ledgers, as the INI names it or beside the INI.
    const std::string& LedgerFolder() const { return folder_; }

    int32_t ScaleCount() const { return input_.ini.ScaleCount(); }
    const ScaleConfig& Scale(int32_t index) const {
        return input_.ini.scales[static_cast<size_t>(index)];
    }
    const SyncTable& Table() const { return table_; }

    // The plan of scale `index` from its ledger as it is now (`full`: as a sync that starts the
    // ledger over). A ledger folder that no sync may use makes every plan unusable.
    void Plan(int32_t index, bool full, ScaleSyncPlan* plan) const;

  private:
    ConfiguredInput input_;
    SyncTable table_;
    unsigned codePage_ = 0;
    bool filesRead_ = false;
    std::string folder_;
    std::string folderProblem_;
    std::string error_;
};

// What a preview shows of an item to send: its line in the items file, its item register's
// type, item code and sub code as the scale files the item (the register's characters, as
// UTF-8), and why it goes.
struct PreviewItem {
    int32_t line = 0;
    std::string registerType;
    std::string itemCode;
    std::string subCode;
    const char* reason = "";
};
PreviewItem PreviewItemOf(const SyncTable& table, const PlannedItem& item);

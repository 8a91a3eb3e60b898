// What a sync of configured files would send each scale now, and why: the plans the sync job
// itself makes (the same reader, the same table, PlanScaleSync on each ledger), as JSON.
// DataSyncPlan returns it and "kestrolan sync --dry-run" prints it. Connects nothing and writes
// nothing.
#pragma once

#include <string>

#include "config/configured_files.h"

// {"ini", "items", "ledgers", "scales": [...], and "error" when there is nothing to plan}; each
// scale: index, master_address, address, rx_port, tx_port, ledger, ledger_damaged (when it is),
// to_send, unchanged, stale, "send" (per item to send: line, register, item_code, sub_code,
// reason) and "stale_items" (kind "item" or "text", item_code, sub_code). `full`: as a sync that
// starts every ledger over.
std::string SyncPlanJson(const ConfiguredFiles& files, bool full);

// The plan of a sync as JSON: what DataSyncPlan returns.
#pragma once

#include <string>

#include "config/configured_files.h"

// {"ini", "items", "ledgers", "scales": [...], and "error" when there is nothing to plan}; each
// scale: index, master_address, address, rx_port, tx_port, ledger, ledger_damaged or
// ledger_unusable (when it is), to_send, unchanged, stale, "send" (per item to send: line,
// register, item_code, sub_code, reason) and "stale_items" (kind "item" or "text", item_code,
// sub_code). `full`: as a sync that starts every ledger over.
//
// The text is written once into room of its exact size, measured first from the scales' plans
// (each kept without its send order), so that making it takes the text's own size and the
// plans' items, not a document of objects nor the spare room of a growing string.
std::string SyncPlanJson(const ConfiguredFiles& files, bool full);

// What a sync sends each scale: the registers of an items file in one shared table, and per
// scale the items whose registers, as that scale receives them, differ from its ledger. The job
// of DataSync* sends these lists and reports their figures; the command-line host shows them
// for --dry-run. Both build them here, from the same files, so they agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoding/register_slot.h"
#include "sync/ledger.h"
#include "kestrolan.h"

// The registers of every item of a file, as ItemsSend (one "AGM" register per item) or
// ItemsSend2 (an "AG" register and its "X400" text registers) builds them.
struct SyncTable {
    std::vector<RegisterSlot> slots;
    std::vector<int32_t> itemFirst; // per item: its item register's slot
    std::vector<int32_t> itemSlots; // per item: its registers (1 + its text registers)
    // Slots from here to the end belong to no item: the empty registers that code pages 936
    // and 950 reserve, sent after the items of any scale that is sent something.
    int32_t itemsEnd = 0;

    int32_t ItemCount() const { return static_cast<int32_t>(itemFirst.size()); }
};

// False when the table cannot be had (too many registers for one job, or no memory).
bool BuildSyncTable(const ItemRecord* items, int32_t count, SyncTable* table);
bool BuildSyncTable(const ExtendedItemRecord* items, int32_t count, unsigned codePage,
                    SyncTable* table);

// One scale's part of a sync: what its ledger said, what it is to be sent and why, and what the
// job records once the scale has accepted it.
struct ScaleSyncPlan {
    std::string ledgerPath;
    ledger::LoadStatus loadStatus = ledger::LoadStatus::Missing;
    std::string loadMessage; // why a damaged ledger was read as empty
    ledger::Ledger ledger;   // as loaded; empty for a full sync

    // The items to send, in file order, each with its reasons (ledger::SendReason bits), its
    // number of registers, and its ledger entries (`recordable` false when its registers give
    // none: such an item is always sent and never recorded).
    std::vector<int32_t> items;
    std::vector<unsigned> reasons;
    std::vector<int32_t> registerCount;
    std::vector<ledger::ItemEntries> entries;
    std::vector<uint8_t> recordable;
    size_t unchanged = 0;                 // items of the file the scale already holds
    std::vector<ledger::LedgerKey> stale; // in the ledger, no longer in the file

    // The scale's list: slot indexes of the table in the order they go, and for each the
    // position of its item in `items` (-1 for the reserved empty slots).
    std::vector<int32_t> order;
    std::vector<int32_t> itemOfUnit;
};

// The plan of one scale from its ledger at `ledgerPath` (a missing file is an empty ledger; a
// damaged one too, with a message). `full`: every item goes and the ledger starts empty.
void PlanScaleSync(const ScaleConfig& scale, const SyncTable& table, unsigned codePage,
                   const std::string& ledgerPath, bool full, ScaleSyncPlan* plan);

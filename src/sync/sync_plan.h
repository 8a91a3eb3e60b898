// What a sync sends each scale: the registers of an items file in one shared table, and per
// scale the items whose registers, as that scale receives them, differ from its ledger. The job
// of DataSync* sends these lists and reports their figures; the command-line host shows them
// for --dry-run. Both build them here, from the same files, so they agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoding/register_slot.h"
#include "kestrolan.h"
#include "sync/ledger.h"
#include "sync/ledger_file.h"

// How a sync takes an item of the file. A key that several lines carry is the later line's, as
// a full send leaves it on the scale: the item key, and the long text that the items of one
// item code share (text registers carry no sub code).
enum class ItemUse : uint8_t {
    Whole,        // its item register and its text registers
    RegisterOnly, // its item register; its long text is a later line's of the same item code
    Superseded,   // a later line has the same item code and sub code: neither sent nor counted
};

// The registers of every item of a file, as ItemsSend (one "AGM" register per item) or
// ItemsSend2 (an "AG" register and its "X400" text registers) builds them.
struct SyncTable {
    std::vector<RegisterSlot> slots;
    std::vector<int32_t> itemFirst; // per item: its item register's slot
    std::vector<int32_t> itemSlots; // per item: its registers (1 + its text registers)
    std::vector<ItemUse> itemUse;   // per item
    // Slots from here to the end belong to no item: the empty registers that code pages 936
    // and 950 reserve, sent after the items of any scale that is sent something.
    int32_t itemsEnd = 0;

    int32_t ItemCount() const { return static_cast<int32_t>(itemFirst.size()); }
};

// False when the table cannot be had (too many registers for one job, or no memory).
bool BuildSyncTable(const ItemRecord* items, int32_t count, SyncTable* table);
bool BuildSyncTable(const ExtendedItemRecord* items, int32_t count, unsigned codePage,
                    SyncTable* table);

// One item that a scale lacks: where its registers are in the shared table and why it goes.
// What its ledger records once the scale has accepted every register is built again from the
// table then (ItemEntriesFor), so a plan holds indexes, not copies.
struct PlannedItem {
    int32_t item = 0;      // its index among the table's items (its line is item + 1)
    int32_t firstUnit = 0; // its first register in the scale's list
    uint16_t units = 0;    // its registers in the list
    uint8_t reasons = 0;   // ledger::SendReason bits
    // False when its registers give no entries: such an item is always sent, never recorded.
    bool recordable = false;
};

// The ledger entries of a table's item for one scale, from its first `registers` registers
// built exactly as that scale receives them (its address and group in them). `wire` is room
// that the caller keeps from one item to the next. False as ledger::EntriesForItem.
bool ItemEntriesFor(const SyncTable& table, int32_t item, int32_t registers,
                    const ScaleConfig& scale, unsigned codePage, std::vector<char>& wire,
                    ledger::ItemEntries* entries);

// One scale's part of a sync: what its ledger said, what it is to be sent and why. The loaded
// ledger itself is gone once the plan is made; saving puts what was confirmed over the file.
struct ScaleSyncPlan {
    std::string ledgerPath;
    ledger::LoadStatus loadStatus = ledger::LoadStatus::Missing;
    std::string loadMessage; // why a damaged ledger was read as empty, or cannot be used
    bool full = false;       // the ledger starts empty: every item goes

    std::vector<PlannedItem> items;       // in file order; freed once the scale's ledger is saved
    size_t toSend = 0;                    // items.size() as planned
    size_t unchanged = 0;                 // items of the file the scale already holds
    std::vector<ledger::LedgerKey> stale; // in the ledger, no longer in the file

    // The scale's list: slot indexes of the table in the order they go.
    std::vector<int32_t> order;

    // Whether the save keeps the entries of the file that is there (a whole ledger, not a
    // full sync).
    bool KeepsFile() const { return !full && loadStatus == ledger::LoadStatus::Loaded; }
};

// Marks a plan whose ledger cannot be used (`why` says why): nothing sent to its scale could be
// recorded, so the scale is sent nothing and fails; its planning leaves it so.
void RefuseLedger(ScaleSyncPlan* plan, const std::string& why);

// The plan of one scale from its ledger at `ledgerPath` (a missing file is an empty ledger; a
// damaged one too, with a message; an unusable path gives an empty list). `full`: every item
// goes and the ledger starts empty.
void PlanScaleSync(const ScaleConfig& scale, const SyncTable& table, unsigned codePage,
                   const std::string& ledgerPath, bool full, ScaleSyncPlan* plan);

// The plans of `count` scales, several at once. A plan whose loadStatus is already Unusable
// (its ledger could not be locked) keeps it and gets an empty list; for the others
// plans[i].ledgerPath names the ledger. False when a plan could not be made (no memory).
bool PlanScaleSyncs(const ScaleConfig* scales, int32_t count, const SyncTable& table,
                    unsigned codePage, bool full, std::vector<ScaleSyncPlan>* plans);

// The two rules of a sync, each in one function that the planner and the ledger's sink call:
// what a scale is sent (DiffItem) and what of it the scale's ledger may record (ItemConfirmed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sync/ledger.h"

namespace ledger {

// Why an item must be sent; a combination of the bits.
enum SendReason : unsigned {
    kSendNothing = 0,
    kSendNew = 1,             // the ledger has no item key for it
    kSendRegisterChanged = 2, // its item register's bytes differ
    kSendTextChanged = 4,     // its long text differs, or the ledger has none for it
};
// "new", "register changed", "text changed", "register and text changed", or "" for nothing.
const char* SendReasonText(unsigned reasons);

// One mark per slot of a ledger: the keys that the items file still has.
class SeenKeys {
  public:
    explicit SeenKeys(const Ledger& ledger) : seen_(ledger.SlotCount(), false) {}
    void Mark(size_t slot) { seen_[slot] = true; }
    bool Seen(size_t slot) const { return seen_[slot]; }

  private:
    std::vector<bool> seen_;
};

// Whether the item must be sent to the scale of this ledger, and why. An item whose item key is
// missing is only kSendNew. An item without text registers never differs by its text: a long
// text that the scale still holds from an earlier file shows up as a stale key instead. Marks
// in `seen` (may be null) the keys of the item that the ledger holds.
unsigned DiffItem(const Ledger& ledger, const ItemEntries& entries, SeenKeys* seen);

// Keys of the ledger that no item of the file has (items the file dropped, texts it no longer
// carries), in the file's order: reported, never removed, as the scale still holds them.
std::vector<LedgerKey> StaleKeys(const Ledger& ledger, const SeenKeys& seen);

// Whether a sent item may be recorded: only when every one of its `registerCount` registers
// (the item register and each text register after it) was accepted. `acceptedUnits` holds a
// flag per unit of the scale's list; the item's registers are the units from `firstUnit` on.
// A register passed over, refused or never sent keeps the item unconfirmed, so the next sync
// sends it again.
bool ItemConfirmed(const std::vector<bool>& acceptedUnits, size_t firstUnit, size_t registerCount);

} // namespace ledger

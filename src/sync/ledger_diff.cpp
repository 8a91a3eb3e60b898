/*
 * Compares an item's hashes with a ledger to decide what is sent, lists the ledger's keys that no
 * item claimed, and tells whether a sent item was accepted whole. DiffItem marks slots in `seen`
 * and StaleKeys reads the marks, so run it for every item first, with the same ledger left
 * unchanged in between, as growth would move the slots.
 */
#include "sync/ledger_diff.h"

#include <algorithm>

namespace ledger {

const char* SendReasonText(unsigned reasons) {
    if (reasons & kSendNew) return "new";
    const bool changedRegister = (reasons & kSendRegisterChanged) != 0;
    const bool changedText = (reasons & kSendTextChanged) != 0;
    if (changedRegister && changedText) return "register and text changed";
    if (changedRegister) return "register changed";
    if (changedText) return "text changed";
    return "";
}

unsigned DiffItem(const Ledger& ledger, const ItemEntries& entries, SeenKeys* seen) {
    // The hash the ledger holds for an entry's key; false when it holds none.
    auto held = [&](const LedgerEntry& entry, uint64_t* hash) {
        const size_t slot = ledger.SlotOf(entry.key);
        if (slot == Ledger::kNoSlot) return false;
        if (seen) seen->Mark(slot);
        *hash = ledger.HashAt(slot);
        return true;
    };
    uint64_t hash = 0;
    unsigned reasons = kSendNothing;
    // `hash` is set only when the key is held, so the comparison comes second.
    if (!held(entries.itemRegister, &hash))
        reasons = kSendNew;
    else if (hash != entries.itemRegister.hash)
        reasons |= kSendRegisterChanged;
    if (entries.hasText) {
        // Looked up also for a new item: a text the scale holds is not stale while an item of
        // the file carries it.
        const bool known = held(entries.longText, &hash);
        // A new item keeps that single reason; otherwise the bits add up, 2 | 4 = 6 when both
        // differ.
        if (reasons != kSendNew && (!known || hash != entries.longText.hash))
            reasons |= kSendTextChanged;
    }
    return reasons;
}

std::vector<LedgerKey> StaleKeys(const Ledger& ledger, const SeenKeys& seen) {
    std::vector<uint32_t> packed;
    for (size_t i = 0; i < ledger.SlotCount(); ++i)
        if (ledger.KeyAt(i) != 0 && !seen.Seen(i)) packed.push_back(ledger.KeyAt(i));
    // Slots lie in hash order; sorting the packed keys restores the file's.
    std::sort(packed.begin(), packed.end());
    std::vector<LedgerKey> stale;
    stale.reserve(packed.size());
    for (uint32_t key : packed)
        stale.push_back(UnpackKey(key));
    return stale;
}

bool ItemConfirmed(const std::vector<bool>& acceptedUnits, size_t firstUnit, size_t registerCount) {
    // Subtracts instead of adding, so huge values cannot wrap round: with 5 units, first unit 3
    // and 3 registers, 3 > 5 - 3 gives false.
    if (registerCount == 0 || firstUnit > acceptedUnits.size() ||
        registerCount > acceptedUnits.size() - firstUnit)
        return false;
    for (size_t unit = firstUnit; unit < firstUnit + registerCount; ++unit)
        if (!acceptedUnits[unit]) return false;
    return true;
}

} // namespace ledger

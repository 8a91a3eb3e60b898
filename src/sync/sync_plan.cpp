#include "sync/sync_plan.h"

#include <new>

#include "encoding/extended_item_register.h"
#include "encoding/item_register.h"
#include "encoding/wire_register.h"

bool BuildSyncTable(const ItemRecord* items, int32_t count, SyncTable* table) {
    try {
        table->slots.assign(static_cast<size_t>(count), RegisterSlot{});
        table->itemFirst.resize(static_cast<size_t>(count));
        table->itemSlots.assign(static_cast<size_t>(count), 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        BuildItemRegister(table->slots[i], items[i]);
        table->itemFirst[i] = i;
    }
    table->itemsEnd = count;
    return true;
}

bool BuildSyncTable(const ExtendedItemRecord* items, int32_t count, unsigned codePage,
                    SyncTable* table) {
    int64_t total = CountExtendedItemSlots(items, count, codePage);
    if (total < 0) return false;
    std::vector<int64_t> starts;
    try {
        table->slots.assign(static_cast<size_t>(total), RegisterSlot{});
        starts.assign(static_cast<size_t>(count), 0);
        table->itemFirst.resize(static_cast<size_t>(count));
        table->itemSlots.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    int64_t end = FillExtendedItemSlots(items, count, codePage, table->slots.data(), total, nullptr,
                                        starts.data());
    for (int32_t i = 0; i < count; ++i) {
        int64_t next = i + 1 < count ? starts[i + 1] : end;
        table->itemFirst[i] = static_cast<int32_t>(starts[i]);
        table->itemSlots[i] = static_cast<int32_t>(next - starts[i]);
    }
    table->itemsEnd = static_cast<int32_t>(end);
    return true;
}

void PlanScaleSync(const ScaleConfig& scale, const SyncTable& table, unsigned codePage,
                   const std::string& ledgerPath, bool full, ScaleSyncPlan* plan) {
    plan->ledgerPath = ledgerPath;
    plan->loadStatus = plan->ledger.Load(ledgerPath.c_str(), &plan->loadMessage);

    // Each item's registers exactly as this scale receives them, its address and group in them.
    const int32_t itemCount = table.ItemCount();
    std::vector<ledger::ItemEntries> all;
    std::vector<int32_t> itemOfEntry; // the item behind each entry of `all`
    std::vector<uint8_t> hasEntries(static_cast<size_t>(itemCount), 0);
    all.reserve(static_cast<size_t>(itemCount));
    itemOfEntry.reserve(static_cast<size_t>(itemCount));
    std::vector<char> wire;
    for (int32_t i = 0; i < itemCount; ++i) {
        size_t registers = static_cast<size_t>(table.itemSlots[i]);
        wire.resize(registers * ledger::kWireRegisterSize);
        for (size_t r = 0; r < registers; ++r)
            BuildWireRegister(table.slots[table.itemFirst[i] + r], scale, codePage,
                              wire.data() + r * ledger::kWireRegisterSize);
        ledger::ItemEntries entries;
        if (ledger::EntriesForItem(wire.data(), registers, &entries)) {
            all.push_back(entries);
            itemOfEntry.push_back(i);
            hasEntries[i] = 1;
        }
    }
    ledger::FileDiff diff = ledger::DiffItems(plan->ledger, all);
    plan->stale = std::move(diff.stale);
    if (full) plan->ledger.Clear();

    size_t next = 0; // the next entry of `all`
    for (int32_t i = 0; i < itemCount; ++i) {
        unsigned reasons = ledger::kSendNew;
        const ledger::ItemEntries* entries = nullptr;
        if (hasEntries[i]) {
            entries = &all[next];
            reasons = full ? ledger::kSendNew : diff.reasons[next];
            ++next;
        }
        if (reasons == ledger::kSendNothing) {
            ++plan->unchanged;
            continue;
        }
        const int32_t position = static_cast<int32_t>(plan->items.size());
        plan->items.push_back(i);
        plan->reasons.push_back(reasons);
        plan->registerCount.push_back(table.itemSlots[i]);
        plan->entries.push_back(entries ? *entries : ledger::ItemEntries{});
        plan->recordable.push_back(entries ? 1 : 0);
        for (int32_t r = 0; r < table.itemSlots[i]; ++r) {
            plan->order.push_back(table.itemFirst[i] + r);
            plan->itemOfUnit.push_back(position);
        }
    }
    if (!plan->items.empty()) {
        for (int32_t s = table.itemsEnd; s < static_cast<int32_t>(table.slots.size()); ++s) {
            plan->order.push_back(s);
            plan->itemOfUnit.push_back(-1);
        }
    }
}

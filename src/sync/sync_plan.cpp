/*
 * Lays a file's items out as registers in one shared table, then works out for each scale which of
 * them its ledger lacks. BuildSyncTable has to run first: it fills the slots and settles which
 * line keeps a repeated key. PlanScaleSyncs then spreads the scales over threads, and
 * PlanScaleSync builds each item's registers for its scale, compares their entries with the loaded
 * ledger and lists the slots to send. Planning only reads the table, so the threads share it
 * without a lock.
 */
#include "sync/sync_plan.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <unordered_set>

#include "encoding/extended_item_register.h"
#include "encoding/item_register.h"
#include "encoding/wire_register.h"
#include "platform/platform.h"
#include "sync/ledger_diff.h"

namespace {

// The later line wins every key: walking the file from its end, the first line to carry a key
// is the one that keeps it.
bool MarkLaterLinesWin(SyncTable* table) {
    const size_t count = table->itemFirst.size();
    table->itemUse.assign(count, ItemUse::Whole);
    std::unordered_set<uint32_t> taken;
    taken.reserve(count * 2);
    // Take three lines of item code 7 with sub codes 1, 0 and 1, all with text: the third takes
    // item key 7/1 and the text key of 7, the second takes 7/0 but finds the text taken and
    // becomes RegisterOnly, and the first finds 7/1 taken and becomes Superseded.
    for (size_t i = count; i-- > 0;) {
        ledger::LedgerKey key;
        // An item whose register yields no key takes none and stays Whole.
        if (!ledger::ItemKeyOfRegister(table->slots[table->itemFirst[i]].text, &key)) continue;
        if (!taken.insert(ledger::PackKey(key)).second) {
            table->itemUse[i] = ItemUse::Superseded;
            continue;
        }
        // A line without text registers leaves the text key free for an earlier line of the same
        // item code but another sub code.
        if (table->itemSlots[i] < 2) continue;
        ledger::LedgerKey text;
        text.kind = ledger::KeyKind::LongText;
        text.itemCode = key.itemCode;
        if (!taken.insert(ledger::PackKey(text)).second) table->itemUse[i] = ItemUse::RegisterOnly;
    }
    return true;
}

} // namespace

bool BuildSyncTable(const ItemRecord* items, int32_t count, SyncTable* table) {
    try {
        table->slots.assign(static_cast<size_t>(count), RegisterSlot{});
        table->itemFirst.resize(static_cast<size_t>(count));
        table->itemSlots.assign(static_cast<size_t>(count), 1);
        for (int32_t i = 0; i < count; ++i) {
            BuildItemRegister(table->slots[i], items[i]);
            table->itemFirst[i] = i;
        }
        table->itemsEnd = count;
        return MarkLaterLinesWin(table);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool BuildSyncTable(const ExtendedItemRecord* items, int32_t count, unsigned codePage,
                    SyncTable* table) {
    int64_t total = CountExtendedItemSlots(items, count, codePage);
    if (total < 0) return false;
    try {
        std::vector<int64_t> starts;
        table->slots.assign(static_cast<size_t>(total), RegisterSlot{});
        starts.assign(static_cast<size_t>(count), 0);
        table->itemFirst.resize(static_cast<size_t>(count));
        table->itemSlots.resize(static_cast<size_t>(count));
        int64_t end = FillExtendedItemSlots(items, count, codePage, table->slots.data(), total,
                                            nullptr, starts.data());
        // An item's slot count is the distance to the next start, or to the end for the last item:
        // starts 0, 3, 4 with end 6 give 3, 1 and 2 slots. Slots from 6 on belong to no item.
        for (int32_t i = 0; i < count; ++i) {
            int64_t next = i + 1 < count ? starts[i + 1] : end;
            table->itemFirst[i] = static_cast<int32_t>(starts[i]);
            table->itemSlots[i] = static_cast<int32_t>(next - starts[i]);
        }
        table->itemsEnd = static_cast<int32_t>(end);
        return MarkLaterLinesWin(table);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ItemEntriesFor(const SyncTable& table, int32_t item, int32_t registers,
                    const ScaleConfig& scale, unsigned codePage, std::vector<char>& wire,
                    ledger::ItemEntries* entries) {
    // `registers` must not exceed the item's itemSlots, or the loop would run into the next item's
    // slots.
    wire.resize(static_cast<size_t>(registers) * ledger::kWireRegisterSize);
    for (int32_t r = 0; r < registers; ++r)
        BuildWireRegister(table.slots[table.itemFirst[item] + r], scale, codePage,
                          wire.data() + r * ledger::kWireRegisterSize);
    return ledger::EntriesForItem(wire.data(), static_cast<size_t>(registers), entries);
}

void RefuseLedger(ScaleSyncPlan* plan, const std::string& why) {
    plan->loadStatus = ledger::LoadStatus::Unusable;
    plan->loadMessage =
        why + "; nothing sent to this scale could be recorded, so it is sent nothing";
}

void PlanScaleSync(const ScaleConfig& scale, const SyncTable& table, unsigned codePage,
                   const std::string& ledgerPath, bool full, ScaleSyncPlan* plan) {
    // The plan must come in fresh, since items, order and unchanged are added to and not cleared
    // first.
    plan->ledgerPath = ledgerPath;
    plan->full = full;
    if (plan->loadStatus == ledger::LoadStatus::Unusable) return;
    // The loaded ledger lives only as long as the diff: what the job needs of it is in the plan.
    ledger::Ledger held;
    plan->loadStatus = ledger::LoadLedger(ledgerPath.c_str(), &held, &plan->loadMessage);
    if (plan->loadStatus == ledger::LoadStatus::Unusable) return;
    ledger::SeenKeys seen(held);

    // The ledger's slots of an item's keys, fetched while an earlier item's registers are built.
    const int32_t itemCount = table.ItemCount();
    auto prefetch = [&](int32_t item) {
        if (item >= itemCount || table.itemUse[item] == ItemUse::Superseded) return;
        ledger::LedgerKey key;
        if (!ledger::ItemKeyOfRegister(table.slots[table.itemFirst[item]].text, &key)) return;
        held.Prefetch(key);
        if (table.itemUse[item] == ItemUse::Whole && table.itemSlots[item] > 1) {
            key.kind = ledger::KeyKind::LongText;
            key.subCode = 0;
            held.Prefetch(key);
        }
    };
    // Items 0 and 1 are fetched before the loop and item i + 2 during item i, so each is asked for
    // once; past the last item the lambda returns at its bound check.
    constexpr int32_t kAhead = 2;
    for (int32_t i = 0; i < kAhead; ++i)
        prefetch(i);

    // Each item's registers exactly as this scale receives them, its address and group in them.
    std::vector<char> wire;
    for (int32_t i = 0; i < itemCount; ++i) {
        if (held.Size() > 0) prefetch(i + kAhead);
        const ItemUse use = table.itemUse[i];
        if (use == ItemUse::Superseded) continue;
        const int32_t registers = use == ItemUse::RegisterOnly ? 1 : table.itemSlots[i];
        PlannedItem planned;
        ledger::ItemEntries entries;
        planned.recordable = ItemEntriesFor(table, i, registers, scale, codePage, wire, &entries);
        unsigned reasons = ledger::kSendNew;
        if (planned.recordable) {
            // A full sync overrides the answer but still makes the call, because DiffItem is also
            // given the seen keys that StaleKeys works from after the loop.
            reasons = ledger::DiffItem(held, entries, &seen);
            if (full) reasons = ledger::kSendNew;
        }
        if (reasons == ledger::kSendNothing) {
            ++plan->unchanged;
            continue;
        }
        planned.item = i;
        // Taken before the item's slots are appended: items of 1, 3 and 2 registers get firstUnit
        // 0, 1 and 4. LedgerSink looks up the accepted flags by these positions, so the order must
        // stay as built.
        planned.firstUnit = static_cast<int32_t>(plan->order.size());
        planned.units = static_cast<uint16_t>(registers);
        planned.reasons = static_cast<uint8_t>(reasons);
        plan->items.push_back(planned);
        for (int32_t r = 0; r < registers; ++r)
            plan->order.push_back(table.itemFirst[i] + r);
    }
    // Kept apart from items because LedgerSink empties that list when the scale finishes, before
    // the report reads the figure.
    plan->toSend = plan->items.size();
    plan->stale = ledger::StaleKeys(held, seen);
    // These slots go last so that no item's firstUnit shifts, and no item counts them among its
    // units. A scale with nothing to send keeps an empty list.
    if (!plan->items.empty()) {
        for (int32_t s = table.itemsEnd; s < static_cast<int32_t>(table.slots.size()); ++s)
            plan->order.push_back(s);
    }
}

namespace {

// What the planning threads share. It lives on PlanScaleSyncs's stack, so the helpers must be
// joined before that returns.
struct PlanWork {
    const ScaleConfig* scales;
    int32_t count;
    const SyncTable* table;
    unsigned codePage;
    bool full;
    std::vector<ScaleSyncPlan>* plans;
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
};

unsigned long PlanScales(void* argument) {
    PlanWork& work = *static_cast<PlanWork*>(argument);
    // The atomic counter gives each index to one thread, so no two write the same plan, and a slow
    // scale does not hold back the rest.
    for (int32_t i = work.next++; i < work.count; i = work.next++) {
        ScaleSyncPlan& plan = (*work.plans)[i];
        try {
            PlanScaleSync(work.scales[i], *work.table, work.codePage, plan.ledgerPath, work.full,
                          &plan);
        } catch (...) {
            // An exception must not leave a thread's function; it is noted, and the remaining
            // scales are still planned.
            work.failed = true;
        }
    }
    return 0;
}

} // namespace

bool PlanScaleSyncs(const ScaleConfig* scales, int32_t count, const SyncTable& table,
                    unsigned codePage, bool full, std::vector<ScaleSyncPlan>* plans) {
    if (count < 1) return true;
    PlanWork work;
    work.scales = scales;
    work.count = count;
    work.table = &table;
    work.codePage = codePage;
    work.full = full;
    work.plans = plans;
    // Each scale is planned on its own (its ledger, its registers' hashes): as many at once as
    // there are cores, this thread one of them. A helper that cannot be started only leaves
    // more for the others.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // This thread is one of the planners, hence the minus one: 10 scales on 4 cores start 3
    // helpers, 100 scales on 64 cores start 31, and a single scale starts none.
    const int32_t helpers =
        std::min<int32_t>(count, static_cast<int32_t>(std::min(cores, 32u))) - 1;
    std::vector<platform::Thread*> threads;
    // Reserved before a helper starts, so that push_back cannot throw while threads still use
    // `work`.
    threads.reserve(static_cast<size_t>(std::max(helpers, 0)));
    for (int32_t i = 0; i < helpers; ++i) {
        platform::Thread* thread = platform::StartThread(PlanScales, &work);
        if (thread) threads.push_back(thread);
    }
    PlanScales(&work);
    platform::JoinThreads(threads.data(), static_cast<int>(threads.size()));
    return !work.failed;
}

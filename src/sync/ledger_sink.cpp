#include "sync/ledger_sink.h"

#include <algorithm>

#include "events/scale_outcome.h"
#include "sync/ledger_diff.h"
#include "sync/ledger_file.h"

LedgerSink::LedgerSink(std::vector<ScaleSyncPlan>& plans, const SyncTable* table,
                       const ScaleConfig* scales, unsigned codePage, int64_t now,
                       ResultText& result)
    : plans_(plans), table_(table), scales_(scales), codePage_(codePage), accepted_(plans.size()),
      results_(plans.size()), now_(now), result_(result) {
    for (size_t i = 0; i < plans.size(); ++i)
        accepted_[i].assign(plans[i].order.size(), false);
}

void LedgerSink::OnEvent(const JobEvent& event) {
    if (event.scaleIndex < 0 || static_cast<size_t>(event.scaleIndex) >= plans_.size()) return;
    if (event.kind == JobEventKind::Accepted) {
        std::vector<bool>& accepted = accepted_[event.scaleIndex];
        if (event.unitIndex >= 0 && static_cast<size_t>(event.unitIndex) < accepted.size())
            accepted[event.unitIndex] = true;
    } else if (event.kind == JobEventKind::ScaleFinished) {
        Finish(event.scaleIndex, event);
    }
}

void LedgerSink::Finish(int32_t scale, const JobEvent& event) {
    ScaleSyncPlan& plan = plans_[scale];
    ScaleLedgerResult& result = results_[scale];
    const std::vector<bool>& accepted = accepted_[scale];
    std::vector<ledger::Ledger::Record> records;
    std::vector<char> wire;
    for (const PlannedItem& item : plan.items) {
        if (!table_ || !item.recordable ||
            !ledger::ItemConfirmed(accepted, static_cast<size_t>(item.firstUnit), item.units))
            continue;
        // The entries as planned: the same registers of the same table for the same scale.
        ledger::ItemEntries entries;
        if (!ItemEntriesFor(*table_, item.item, item.units, scales_[scale], codePage_, wire,
                            &entries))
            continue;
        records.push_back({entries.itemRegister.key, entries.itemRegister.hash, now_});
        if (entries.hasText) records.push_back({entries.longText.key, entries.longText.hash, now_});
        ++result.confirmed;
    }
    // Each key belongs to one planned item (the later line wins), so the keys are distinct.
    std::sort(records.begin(), records.end(),
              [](const ledger::Ledger::Record& a, const ledger::Ledger::Record& b) {
                  return ledger::PackKey(a.key) < ledger::PackKey(b.key);
              });
    // A damaged file is replaced even when nothing was confirmed: it would give its message
    // again on every sync, and an empty ledger says the same (send everything).
    result.due = result.confirmed > 0 || plan.loadStatus == ledger::LoadStatus::Damaged;
    if (result.due)
        result.saved = ledger::SaveLedger(plan.ledgerPath.c_str(), plan.KeepsFile(), records,
                                          &result.saveMessage);
    const bool workerOk = event.outcome && event.outcome->result == ScaleResult::Ok;
    const bool ledgerFailed =
        plan.loadStatus == ledger::LoadStatus::Unusable || (result.due && !result.saved);
    // A failed worker's address is written by the result's own sink.
    if (workerOk && ledgerFailed)
        result_.AppendFailedScale(event.scale ? event.scale->IpAddress : nullptr);
    // The worker is done with its list; what the scale holds is on disk now.
    std::vector<PlannedItem>().swap(plan.items);
}

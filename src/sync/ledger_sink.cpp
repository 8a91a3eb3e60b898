#include "sync/ledger_sink.h"

LedgerSink::LedgerSink(std::vector<ScaleSyncPlan>& plans, int64_t now)
    : plans_(plans), accepted_(plans.size()), results_(plans.size()), now_(now) {
    for (size_t i = 0; i < plans.size(); ++i)
        accepted_[i].assign(plans[i].items.size(), 0);
}

void LedgerSink::OnEvent(const JobEvent& event) {
    if (event.scaleIndex < 0 || static_cast<size_t>(event.scaleIndex) >= plans_.size()) return;
    if (event.kind == JobEventKind::Accepted) {
        const ScaleSyncPlan& plan = plans_[event.scaleIndex];
        if (event.unitIndex < 0 || static_cast<size_t>(event.unitIndex) >= plan.itemOfUnit.size())
            return;
        int32_t item = plan.itemOfUnit[event.unitIndex];
        if (item >= 0) ++accepted_[event.scaleIndex][item];
    } else if (event.kind == JobEventKind::ScaleFinished) {
        Finish(event.scaleIndex);
    }
}

void LedgerSink::Finish(int32_t scale) {
    ScaleSyncPlan& plan = plans_[scale];
    ScaleLedgerResult& result = results_[scale];
    const std::vector<int32_t>& accepted = accepted_[scale];
    for (size_t i = 0; i < plan.items.size(); ++i) {
        // Each unit of the list is sent once, so the count reaches the item's registers only
        // when every one of them was accepted.
        if (!plan.recordable[i] || accepted[i] != plan.registerCount[i]) continue;
        plan.ledger.RecordItem(plan.entries[i], now_);
        ++result.confirmed;
    }
    // A damaged file is replaced even when nothing was confirmed: it would give its message
    // again on every sync, and an empty ledger says the same (send everything).
    if (result.confirmed > 0 || plan.loadStatus == ledger::LoadStatus::Damaged)
        result.saved = plan.ledger.Save(plan.ledgerPath.c_str(), &result.saveMessage);
    // The worker is done with its list; what the scale holds is on disk now.
    plan.ledger = ledger::Ledger();
    std::vector<ledger::ItemEntries>().swap(plan.entries);
}

// ItemsSend and ItemsSend2: the host's item records become the job's registers, one "AGM"
// register per item, or one "AG" register and the "X400" registers of its long text per
// extended item, and every scale is sent the whole list.
#include "encoding/extended_item_register.h"
#include "encoding/item_register.h"
#include "jobs/prepared_registers.h"
#include "jobs/send_job.h"
#include "kestrolan.h"
#include "platform/platform.h"

namespace {

const char* SendItems(const ScaleConfig* scales, int32_t scaleCount, const ItemRecord* items,
                      int32_t itemCount, int32_t showWindow, int32_t closeTime) {
    SendJobSteps steps = RegisterJobSteps(
        [itemCount]() { return itemCount; },
        [items](RegisterSlot* slots, int32_t total) { FillItemSlots(items, slots, total); });
    RunSendJob(scales, scaleCount, itemCount, showWindow, closeTime, steps);
    return session.resultText;
}

const char* SendExtendedItems(const ScaleConfig* scales, int32_t scaleCount,
                              const ExtendedItemRecord* items, int32_t itemCount,
                              int32_t showWindow, int32_t closeTime) {
    // One code page for counting and building: the table is sized by the count, and the
    // builder must not see another code page than the one that sized it.
    const unsigned codePage = platform::AnsiCodePage();
    bool tooLarge = false;
    SendJobSteps steps = RegisterJobSteps(
        [&]() -> int32_t {
            if (itemCount < 1) return 0;
            int64_t total = CountExtendedItemSlots(items, itemCount, codePage);
            if (total < 0) {
                // More slots than registerTotal can count: the job cannot be prepared.
                tooLarge = true;
                return 0;
            }
            return static_cast<int32_t>(total);
        },
        [&](RegisterSlot* slots, int32_t total) {
            FillExtendedItemSlots(items, itemCount, codePage, slots, total);
        });
    auto buildTable = steps.buildTable;
    steps.buildTable = [&tooLarge, buildTable]() { return !tooLarge && buildTable(); };
    RunSendJob(scales, scaleCount, itemCount, showWindow, closeTime, steps);
    return session.resultText;
}

} // namespace

extern "C" const char* ItemsSend(const ScaleConfig* scales, int32_t scaleCount,
                                 const ItemRecord* items, int32_t itemCount, int32_t showWindow,
                                 int32_t closeTime) {
    try {
        return SendItems(scales, scaleCount, items, itemCount, showWindow, closeTime);
    } catch (...) {
        return session.resultText;
    }
}

extern "C" const char* ItemsSend2(const ScaleConfig* scales, int32_t scaleCount,
                                  const ExtendedItemRecord* items, int32_t itemCount,
                                  int32_t showWindow, int32_t closeTime) {
    try {
        return SendExtendedItems(scales, scaleCount, items, itemCount, showWindow, closeTime);
    } catch (...) {
        return session.resultText;
    }
}

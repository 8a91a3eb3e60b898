#include "jobs/register_jobs.h"

#include <cstring>

#include "encoding/extended_item_register.h"
#include "encoding/item_register.h"
#include "events/progress_sink.h"
#include "events/send_log_sink.h"
#include "jobs/job.h"
#include "platform/platform.h"

namespace {

// A register job with its listeners: the send log (while it is switched on), the progress
// window, then the result text. `fill` writes the job's zero-filled table of unitTotal slots.
template <typename Fill>
void RunRegisterJob(Job& job, int32_t recordCount, int32_t showWindow, int32_t closeTime,
                    bool prepared, Fill fill) {
    SendLogSink log;
    ProgressWindowSink window(job.scales, job.scaleCount, showWindow,
                              SanitizedCloseTime(closeTime));
    job.events.Add(&log);
    job.events.Add(&window);
    RunSendJob(job, recordCount, [&](Job& built) {
        if (!prepared || !built.AllocateTable()) return false;
        if (built.unitTotal >= 1) fill(built.slots.get(), built.unitTotal);
        return true;
    });
}

} // namespace

void SendRegisterElements(const ScaleConfig* scales, int32_t scaleCount,
                          const RegisterElement* registers, int32_t registerCount,
                          int32_t showWindow, int32_t closeTime, ResultText& result) {
    Job job(scales, scaleCount, PayloadKind::Registers, result);
    job.unitTotal = registerCount;
    RunRegisterJob(job, registerCount, showWindow, closeTime, true,
                   [registers](RegisterSlot* slots, int32_t total) {
                       for (int32_t i = 0; i < total; ++i) {
                           // At most 130 characters; the rest of the slot stays zero. A missing
                           // text is an empty register.
                           const char* text = registers[i].text ? registers[i].text : "";
                           std::memcpy(slots[i].text, text, strnlen(text, kRegisterTextSize));
                           slots[i].reserved = 0;
                       }
                   });
}

void SendItems(const ScaleConfig* scales, int32_t scaleCount, const ItemRecord* items,
               int32_t itemCount, int32_t showWindow, int32_t closeTime, ResultText& result) {
    Job job(scales, scaleCount, PayloadKind::Registers, result);
    job.unitTotal = itemCount;
    RunRegisterJob(job, itemCount, showWindow, closeTime, true,
                   [items, &job](RegisterSlot* slots, int32_t total) {
                       for (int32_t i = 0; i < total; ++i) {
                           job.warnings.Begin(i, items[i].itemCode);
                           BuildItemRegister(slots[i], items[i], &job.warnings);
                       }
                   });
}

void SendExtendedItems(const ScaleConfig* scales, int32_t scaleCount,
                       const ExtendedItemRecord* items, int32_t itemCount, int32_t showWindow,
                       int32_t closeTime, ResultText& result) {
    // One code page for counting and building: the table is sized by the count, and the
    // builder must not see another code page than the one that sized it.
    const unsigned codePage = platform::AnsiCodePage();
    Job job(scales, scaleCount, PayloadKind::Registers, result);
    bool prepared = true;
    if (itemCount >= 1) {
        int64_t total = CountExtendedItemSlots(items, itemCount, codePage);
        if (total < 0) {
            // More slots than registerTotal can count: the job cannot be prepared.
            prepared = false;
            total = 0;
        }
        job.unitTotal = static_cast<int32_t>(total);
    }
    RunRegisterJob(
        job, itemCount, showWindow, closeTime, prepared, [&](RegisterSlot* slots, int32_t total) {
            FillExtendedItemSlots(items, itemCount, codePage, slots, total, &job.warnings);
        });
}

#include "jobs/register_jobs.h"

#include "encoding/extended_item_register.h"
#include "jobs/job.h"
#include "jobs/prepared_registers.h"
#include "platform/platform.h"

namespace {

// A register job with the sinks of every register job; RegistersSend2's switches the send log
// on. `fill` writes the job's zero-filled table of unitTotal slots.
template <typename Fill>
void RunRegisterJob(Job& job, int32_t recordCount, int32_t showWindow, int32_t closeTime,
                    bool prepared, Fill fill, SendLogUse sendLog = SendLogUse::WhileOn) {
    job.listeners = RegisterJobListeners(showWindow, closeTime);
    job.listeners.sendLog = sendLog;
    RunSendJob(job, recordCount, [&](Job& built) {
        if (!prepared || !built.AllocateTable()) return false;
        if (built.unitTotal >= 1) fill(built.slots.get(), built.unitTotal);
        return true;
    });
}

} // namespace

void SendRegisterElements(const ScaleConfig* scales, int32_t scaleCount,
                          const RegisterElement* registers, int32_t registerCount,
                          int32_t showWindow, int32_t closeTime, ResultText& result,
                          SendLogUse sendLog) {
    Job job(scales, scaleCount, PayloadKind::Registers, result);
    job.unitTotal = registerCount;
    RunRegisterJob(
        job, registerCount, showWindow, closeTime, true,
        [registers](RegisterSlot* slots, int32_t total) {
            FillRegisterSlots(registers, slots, total);
        },
        sendLog);
}

void SendItems(const ScaleConfig* scales, int32_t scaleCount, const ItemRecord* items,
               int32_t itemCount, int32_t showWindow, int32_t closeTime, ResultText& result) {
    Job job(scales, scaleCount, PayloadKind::Registers, result);
    job.unitTotal = itemCount;
    RunRegisterJob(job, itemCount, showWindow, closeTime, true,
                   [items, &job](RegisterSlot* slots, int32_t total) {
                       FillItemSlots(items, slots, total, &job.warnings);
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

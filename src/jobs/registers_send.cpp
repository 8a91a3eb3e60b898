/*
 * Sends the host's register elements to every scale by handing RunSendJob a slot count and a fill
 * step. The exported function adds only a catch, so that no exception crosses the C boundary.
 */
#include "jobs/prepared_registers.h"
#include "jobs/send_job.h"
#include "kestrolan.h"

const char* SendRegisterElements(const ScaleConfig* scales, int32_t scaleCount,
                                 const RegisterElement* registers, int32_t registerCount,
                                 int32_t showWindow, int32_t closeTime) {
    // Each element takes one slot, so the element count is also the slot total.
    SendJobSteps steps = RegisterJobSteps([registerCount]() { return registerCount; },
                                          [registers](RegisterSlot* slots, int32_t total) {
                                              // Runs before the workers start; they read the
                                              // filled slots, not the host's array.
                                              FillRegisterSlots(registers, slots, total);
                                          });
    RunSendJob(scales, scaleCount, registerCount, showWindow, closeTime, steps);
    // Points into the process-wide session, so the next job overwrites the text the host was
    // given.
    return session.resultText;
}

extern "C" const char* RegistersSend(const ScaleConfig* scales, int32_t scaleCount,
                                     const RegisterElement* registers, int32_t registerCount,
                                     int32_t showWindow, int32_t closeTime) {
    try {
        return SendRegisterElements(scales, scaleCount, registers, registerCount, showWindow,
                                    closeTime);
    } catch (...) {
        return session.resultText;
    }
}

#include <cstring>

#include "jobs/result_text.h"
#include "jobs/send_job.h"
#include "kestrolan.h"

const char* SendRegisterElements(const ScaleConfig* scales, int32_t scaleCount,
                                 const RegisterElement* registers, int32_t registerCount,
                                 int32_t showWindow, int32_t closeTime) {
    SendJobSteps steps =
        RegisterJobSteps([registerCount]() { return registerCount; },
                         [registers](RegisterSlot* slots, int32_t total) {
                             for (int32_t i = 0; i < total; ++i) {
                                 // At most 130 characters; the rest of the slot stays zero. A
                                 // missing text is an empty register.
                                 const char* text = registers[i].text ? registers[i].text : "";
                                 std::memcpy(slots[i].text, text, strnlen(text, kRegisterTextSize));
                                 slots[i].reserved = 0;
                             }
                         });
    RunSendJob(scales, scaleCount, registerCount, showWindow, closeTime, steps);
    return session.resultText;
}

extern "C" const char* RegistersSend(const ScaleConfig* scales, int32_t scaleCount,
                                     const RegisterElement* registers, int32_t registerCount,
                                     int32_t showWindow, int32_t closeTime) {
    platform::LockGuard job(session.jobLock);
    try {
        SendRegisterElements(scales, scaleCount, registers, registerCount, showWindow, closeTime);
    } catch (...) {
    }
    return CallerResultText();
}

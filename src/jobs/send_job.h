// The skeleton that every send entry point follows: store the job, start the window, clear the
// result, build the job's own table, one worker thread per scale, wait for all of them, finish
// the result, end the window. Each job brings its own steps.
#pragma once

#include <cstdint>
#include <functional>

#include "jobs/session.h"
#include "platform/platform.h"

struct SendJobSteps {
    // Step 1, the job's own preparation; gives registerTotal, the count of slots (or chunks)
    // that each scale is sent. Runs before anything is stored.
    std::function<int32_t()> prepare;
    // Step 6, builds the job's own table from the host's data; false when it could not be
    // allocated (then no worker starts and every scale is reported as failed).
    std::function<bool()> buildTable;
    // Step 8, the thread routine of one scale; its argument is the address of the scale's
    // index.
    platform::ThreadRoutine workerThread = nullptr;
    // Step 9, releases the table after every worker has ended (also after a failed build).
    std::function<void()> releaseTable;
};

// Runs one job. `recordCount` is the count of the host's own data that step 5 checks (records,
// or chunks for images). Leaves the finished text in session.resultText. Never throws.
void RunSendJob(const ScaleConfig* scales, int32_t scaleCount, int32_t recordCount,
                int32_t showWindow, int32_t closeTime, const SendJobSteps& steps);

// Steps of a register send: `registerTotal` zero-filled slots in session.registers, filled by
// buildSlots, one ScaleThread per scale.
SendJobSteps RegisterJobSteps(std::function<int32_t()> prepare,
                              std::function<void(RegisterSlot* slots, int32_t total)> buildSlots);

// closeTime as the window end uses it: values below -1 would sleep a negative (or, once
// multiplied, huge) time and read as 0.
int32_t SanitizedCloseTime(int32_t closeTime);

// RegistersSend without its export: copies each element's text into a slot and runs the job.
// RegistersSend2 calls it after its own preparation. Returns session.resultText.
const char* SendRegisterElements(const ScaleConfig* scales, int32_t scaleCount,
                                 const RegisterElement* registers, int32_t registerCount,
                                 int32_t showWindow, int32_t closeTime);

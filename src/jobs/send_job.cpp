/*
 * Runs a send job from start to finished result text, with the parts that differ between jobs
 * supplied as SendJobSteps. The job's data goes into the shared session, the table is built there,
 * and one thread per scale reads it. The table is released only after all threads are joined.
 * RegisterJobSteps supplies the steps for jobs whose table consists of register slots.
 */
#include "jobs/send_job.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "jobs/result_text.h"
#include "link/send_worker.h"
#include "progress/progress_window.h"

namespace {

void StartAndWaitForWorkers(int32_t scaleCount, platform::ThreadRoutine routine) {
    // Allocation failure gives null here instead of throwing, so that every scale can be reported
    // as failed. The trailing () zeroes the array, and a thread that does not start leaves a null
    // entry.
    std::unique_ptr<platform::Thread*[]> threads(new (std::nothrow)
                                                     platform::Thread*[scaleCount]());
    std::unique_ptr<int[]> indexes(new (std::nothrow) int[scaleCount]);
    if (!threads || !indexes) {
        for (int i = 0; i < scaleCount; ++i)
            AppendFailedScale(session.scales[i].IpAddress);
        return;
    }
    // Each worker gets the address of its own element, not of the loop variable, which changes
    // while threads start. The array must outlive the workers, which the join before returning
    // ensures.
    for (int i = 0; i < scaleCount; ++i)
        indexes[i] = i;
    for (int i = 0; i < scaleCount; ++i) {
        threads[i] = platform::StartThread(routine, &indexes[i]);
        // A worker that never ran has sent nothing to its scale.
        if (!threads[i]) AppendFailedScale(session.scales[i].IpAddress);
    }
    platform::JoinThreads(threads.get(), scaleCount);
}

} // namespace

int32_t SanitizedCloseTime(int32_t closeTime) {
    // -5 becomes 0, while -1 and 3 pass unchanged.
    return closeTime < -1 ? 0 : closeTime;
}

void RunSendJob(const ScaleConfig* scales, int32_t scaleCount, int32_t recordCount,
                int32_t showWindow, int32_t closeTime, const SendJobSteps& steps) {
    try {
        // The slot total can differ from recordCount: recordCount decides whether the job has
        // work, the total how large its table is.
        int32_t registerTotal = steps.prepare ? steps.prepare() : recordCount;
        session.registerTotal = registerTotal;
        session.scaleCount = scaleCount;
        session.scales = scales;
        ProgressWindowStart(showWindow);
        ClearResultText();
        if (scaleCount >= 1 && recordCount >= 1) {
            bool built = false;
            // A throwing build counts as a failed one, so the scales are still reported and the
            // release step below still runs.
            try {
                built = steps.buildTable ? steps.buildTable() : true;
            } catch (...) {
                built = false;
            }
            if (built) {
                ProgressWindowRefresh();
                StartAndWaitForWorkers(scaleCount, steps.workerThread);
            } else {
                // Nothing could be prepared, so nothing reaches any scale.
                for (int i = 0; i < scaleCount; ++i)
                    AppendFailedScale(scales[i].IpAddress);
            }
            if (steps.releaseTable) steps.releaseTable();
        }
        FinishResultText();
        ProgressWindowEnd(SanitizedCloseTime(closeTime));
    } catch (...) {
        // Exceptions never reach the host; whatever the text holds by now is the answer, and
        // an unfinished job is never reported as "OK".
        if (session.resultText[0] == '\0') AppendFailedScale("");
        FinishResultText();
        // Ending the window may be what threw in the first place, so a second failure is
        // swallowed.
        try {
            ProgressWindowEnd(SanitizedCloseTime(closeTime));
        } catch (...) {
        }
    }
}

SendJobSteps RegisterJobSteps(std::function<int32_t()> prepare,
                              std::function<void(RegisterSlot* slots, int32_t total)> buildSlots) {
    SendJobSteps steps;
    steps.prepare = std::move(prepare);
    // Copies buildSlots, because the parameter is gone by the time the step runs.
    steps.buildTable = [buildSlots]() {
        int32_t total = session.registerTotal;
        if (total < 1) return true; // nothing to prepare; each worker just connects and closes
        auto* slots = static_cast<RegisterSlot*>(
            std::calloc(static_cast<size_t>(total), sizeof(RegisterSlot)));
        if (!slots) return false;
        // Stored before the slots are filled: if buildSlots throws, releaseTable can still find
        // and free the table.
        session.registers = slots;
        buildSlots(slots, total);
        return true;
    };
    steps.workerThread = ScaleThread;
    steps.releaseTable = []() {
        // Freeing null does nothing, so this also works when no table was allocated.
        std::free(session.registers);
        session.registers = nullptr;
    };
    return steps;
}

#include "jobs/image_job.h"

#include <cstring>
#include <memory>
#include <new>

#include "jobs/job.h"
#include "link/image_send.h"

void SendImage(const ScaleConfig* scales, int32_t scaleCount, const uint8_t* data, int32_t length,
               int32_t showWindow, int32_t closeTime, char* report, size_t size) {
    if (size > 0) std::memset(report, 0, size);
    // Without data there is nothing to cut, whatever length the host gave.
    int32_t chunkCount = data ? ImageChunkCount(length) : 0;
    // Every scale has a counter, even when nothing will be sent: the report lists one per
    // scale. When they cannot be had, nothing is sent (every scale then reads as failed) and
    // the report shows 0 for each.
    int32_t counterCount = scaleCount > 0 ? scaleCount : 0;
    std::unique_ptr<uint32_t[]> counters(new (std::nothrow)
                                             uint32_t[counterCount > 0 ? counterCount : 1]());

    ResultText result;
    Job job(scales, scaleCount, PayloadKind::ImageChunks, result);
    job.unitTotal = chunkCount;
    // No send log: it is kept for registers only.
    job.listeners.showWindow = showWindow;
    job.listeners.closeTime = closeTime;
    RunSendJob(job, chunkCount, [&](Job& built) {
        if (!counters || !built.AllocateTable()) return false;
        CutImage(data, length, built.chunks.get(), chunkCount);
        return true;
    });
    // The bytes each scale's worker counted in its accepted chunks.
    if (counters && job.outcomes) {
        for (int32_t i = 0; i < counterCount; ++i)
            counters[i] = static_cast<uint32_t>(job.outcomes[i].bytesAccepted);
    }
    BuildImageReport(report, size, result.text, result.LibraryMissing(), counters.get(),
                     counterCount);
}

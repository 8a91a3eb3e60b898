#include "link/image_send.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs/result_text.h"
#include "jobs/send_job.h"
#include "kestrolan.h"
#include "link/send_worker.h"

ImageChunk* imageChunks = nullptr;
uint32_t* imageBytesSent = nullptr;
char imageReport[kImageReportSize] = {};

namespace {

const char* TextOrEmpty(const char* text) {
    return text ? text : "";
}

// Appends `piece` when it fits before the last `reserve` bytes of the buffer.
bool AppendBounded(char* report, size_t size, size_t& used, const char* piece, size_t reserve) {
    size_t length = std::strlen(piece);
    if (used + length + reserve + 1 > size) return false;
    std::memcpy(report + used, piece, length);
    used += length;
    report[used] = '\0';
    return true;
}

void ReleaseImageChunks() {
    std::free(imageChunks);
    imageChunks = nullptr;
}

} // namespace

int32_t ImageChunkCount(int32_t length) {
    if (length <= 0) return 0;
    return length / kImageChunkSize + (length % kImageChunkSize != 0 ? 1 : 0);
}

void CutImage(const uint8_t* data, int32_t length, ImageChunk* chunks, int32_t count) {
    for (int32_t c = 0; c < count; ++c) {
        int64_t offset = static_cast<int64_t>(c) * kImageChunkSize;
        int64_t left = length - offset;
        int32_t size = static_cast<int32_t>(left < kImageChunkSize ? left : kImageChunkSize);
        std::memset(chunks[c].data, 0, sizeof chunks[c].data);
        std::memcpy(chunks[c].data, data + offset, static_cast<size_t>(size));
        chunks[c].length = size;
    }
}

void StampBlocks(uint8_t* buffer, int length, const char (&addressText)[3]) {
    for (int block = 0; block < length / kImageBlockSize; ++block) {
        buffer[block * kImageBlockSize] = static_cast<uint8_t>(addressText[0]);
        buffer[block * kImageBlockSize + 1] = static_cast<uint8_t>(addressText[1]);
    }
}

bool ImageProgress::Accept(char* text, size_t size) {
    ++sent_;
    percent_ = static_cast<int>(100LL * sent_ / chunkCount_);
    if (!ProgressTextDue(percent_, shownPercent_, sent_, chunkCount_)) return false;
    FormatProgressText(text, size, percent_, sent_, chunkCount_);
    shownPercent_ = percent_;
    return true;
}

void BuildImageReport(char* report, size_t size, const char* resultText, bool libraryMissing,
                      const uint32_t* counters, int scaleCount) {
    if (size == 0) return;
    report[0] = '\0';
    size_t used = 0;
    const char* text = TextOrEmpty(resultText);
    const char* code = "{-1}";
    if (libraryMissing)
        code = "{-2}";
    else if (std::strcmp(text, "OK") == 0)
        code = "{0}";
    // The result text is at most 819 characters, so the head always fits in 1500 bytes; each
    // counter then keeps room for the closing brace.
    AppendBounded(report, size, used, code, 0);
    AppendBounded(report, size, used, "{", 0);
    AppendBounded(report, size, used, text, 3);
    AppendBounded(report, size, used, "}{", 1);
    for (int i = 0; i < scaleCount; ++i) {
        char counter[16];
        std::snprintf(counter, sizeof counter, "%lu#",
                      static_cast<unsigned long>(counters ? counters[i] : 0));
        if (!AppendBounded(report, size, used, counter, 1)) break;
    }
    AppendBounded(report, size, used, "}", 0);
}

int ImageSendLoop(LinkLibrary& link, int& socket, const ScaleConfig& scale,
                  const ImageChunk* chunks, int chunkCount, int index) {
    RaisedTimerResolution timer;
    // Each scale gets the range mode that its register sends use, worked out here rather than
    // taken from whichever register send ran last in the process.
    uint8_t rangeMode = RangeModeFor(scale, platform::AnsiCodePage());
    char addressText[3];
    std::snprintf(addressText, sizeof addressText, "%02d", scale.MasterAddress);

    ImageProgress progress(chunkCount);
    uint8_t buffer[kImageChunkSize];
    for (int c = 0; c < chunkCount; ++c) {
        int length = chunks[c].length;
        std::memset(buffer, 0, sizeof buffer);
        std::memcpy(buffer, chunks[c].data, static_cast<size_t>(length));
        StampBlocks(buffer, length, addressText);
        // A lost link is closed before a new one on TxPort replaces it, and one chunk leads
        // to at most kReconnectsPerPayload reconnections, as for registers.
        switch (SendPayload(link, socket, scale, reinterpret_cast<const char*>(buffer), length,
                            rangeMode)) {
        case PayloadOutcome::Accepted: {
            if (imageBytesSent) imageBytesSent[index] += static_cast<uint32_t>(length);
            platform::SleepMilliseconds(kPacingMilliseconds);
            char text[kProgressTextSize];
            if (progress.Accept(text, sizeof text))
                ShowProgressText(index, progress.Percent(), progress.Sent(), chunkCount);
            break;
        }
        case PayloadOutcome::PassedOver:
            break;
        case PayloadOutcome::Refused:
        case PayloadOutcome::ReconnectFailed:
            return 0;
        }
    }
    return 1;
}

WorkerResult ImageWorker(const ScaleConfig& scale, const ImageChunk* chunks, int chunkCount,
                         int index) {
    LinkLibrary link;
    WorkerResult start = CheckLinkAndAddress(link, scale, index);
    if (start != WorkerOk) return start;
    int socket = ConnectWithTries(link, TextOrEmpty(scale.IpAddress), scale.RxPort, scale.LogsPath);
    if (socket <= 0) {
        link.Release();
        ShowRowOutcome(index, WorkerConnectFailed);
        return WorkerConnectFailed;
    }
    ScaleConfig copy = scale;
    int completed = ImageSendLoop(link, socket, copy, chunks, chunkCount, index);
    platform::SleepMilliseconds(kCloseDelayMilliseconds);
    link.ClientCloseEx2(socket, scale.LogsPath);
    link.Release();
    WorkerResult result = completed == 1 ? WorkerOk : WorkerSendFailed;
    ShowRowOutcome(index, result);
    return result;
}

unsigned long ImageWorkerThread(void* indexAddress) {
    int index = *static_cast<const int*>(indexAddress);
    const ScaleConfig& scale = session.scales[index];
    WorkerResult result = ImageWorker(scale, imageChunks, session.registerTotal, index);
    if (result == WorkerNoLibrary)
        ReplaceWithNoLibrary();
    else if (result != WorkerOk)
        AppendFailedScale(scale.IpAddress);
    return 0;
}

namespace {

const char* SendImage(const ScaleConfig* scales, int32_t scaleCount, const uint8_t* data,
                      int32_t length, int32_t showWindow, int32_t closeTime) {
    std::memset(imageReport, 0, sizeof imageReport);
    // Without data there is nothing to cut, whatever length the host gave.
    int32_t chunkCount = data ? ImageChunkCount(length) : 0;
    // Every scale has a counter, even when nothing will be sent: the report lists one per
    // scale. When they cannot be had, nothing is sent (every scale then reads as failed) and
    // the report shows 0 for each.
    int32_t counters = scaleCount > 0 ? scaleCount : 0;
    imageBytesSent =
        static_cast<uint32_t*>(std::calloc(counters > 0 ? counters : 1, sizeof(uint32_t)));
    bool countersMade = imageBytesSent != nullptr;

    SendJobSteps steps;
    steps.prepare = [chunkCount]() { return chunkCount; };
    steps.buildTable = [data, length, chunkCount, countersMade]() {
        if (!countersMade) return false;
        imageChunks = static_cast<ImageChunk*>(
            std::calloc(static_cast<size_t>(chunkCount), sizeof(ImageChunk)));
        if (!imageChunks) return false;
        CutImage(data, length, imageChunks, chunkCount);
        return true;
    };
    steps.workerThread = ImageWorkerThread;
    steps.releaseTable = ReleaseImageChunks;
    RunSendJob(scales, scaleCount, chunkCount, showWindow, closeTime, steps);
    ReleaseImageChunks();

    BuildImageReport(imageReport, sizeof imageReport, session.resultText, session.libraryMissing,
                     imageBytesSent, counters);
    std::free(imageBytesSent);
    imageBytesSent = nullptr;
    return imageReport;
}

} // namespace

extern "C" const char* MultiImageSendBytes(const ScaleConfig* scales, int32_t scaleCount,
                                           const uint8_t* data, int32_t length, int32_t showWindow,
                                           int32_t closeTime) {
    platform::LockGuard job(session.jobLock);
    try {
        SendImage(scales, scaleCount, data, length, showWindow, closeTime);
    } catch (...) {
    }
    return CallerImageReport(imageReport);
}

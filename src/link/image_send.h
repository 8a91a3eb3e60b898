// Image transfer: the host's image bytes cut into 520-byte chunks, one worker per scale sending
// every chunk with the scale's master address written over each complete 130-byte block, and a
// braced report with the bytes that reached each scale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/send_task.h"

constexpr int kImageReportSize = 1500;

// ceil(length / 520); 0 for a length of 0 or less, which has nothing to cut.
int32_t ImageChunkCount(int32_t length);
// Cuts `length` bytes into `count` == ImageChunkCount(length) zeroed chunks.
void CutImage(const uint8_t* data, int32_t length, ImageChunk* chunks, int32_t count);
// Writes the two address characters over the first two bytes of every complete 130-byte block
// of the first `length` bytes of `buffer`; a trailing incomplete block stays as it is.
void StampBlocks(uint8_t* buffer, int length, const char (&addressText)[3]);

// The progress of one scale's image send: after each accepted chunk, whether the progress text
// is due, about every 50 chunks and always on the first and the last.
class ImageProgress {
  public:
    explicit ImageProgress(int chunkCount) : chunkCount_(chunkCount) {}
    // Counts one accepted chunk. When the text is due, formats it into `text` ("%d %% (%d /
    // %d)") and returns true.
    bool Accept(char* text, size_t size);
    int Percent() const { return percent_; }
    int Sent() const { return sent_; }

  private:
    int chunkCount_;
    int sent_ = 0;
    int percent_ = 0;
    int shownPercent_ = 0;
};

// "{code}{resultText}{n#n#...}" with one counter per scale, into `report` (at most size - 1
// characters). The code is -2 when a worker found the library missing (`libraryMissing`), 0
// for "OK", -1 otherwise: a failed scale's address is the host's text and may read like
// anything, "Wirex" included. `counters` may be null: then every scale reads 0. Counters that
// would not fit are left out whole, so that the report always ends with "}".
void BuildImageReport(char* report, size_t size, const char* resultText, bool libraryMissing,
                      const uint32_t* counters, int scaleCount);

// Image transfer: one worker per scale sends every chunk of the image (encoding/image_chunks.h
// cuts and stamps them), and a braced report tells the bytes that reached each scale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoding/image_chunks.h"

constexpr int kImageReportSize = 1500;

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

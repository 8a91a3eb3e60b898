#include "link/image_send.h"

#include <cstdio>
#include <cstring>

#include "link/send_worker.h"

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

} // namespace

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

// The image send's own pieces on any input: the first bytes choose a master address, a length
// (which may be negative or longer than the data) and a result text; the rest is the image.
// Every byte must land in its chunk, the address only over complete 130-byte blocks, and the
// report must stay a braced text within its buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/image_send.h"

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace {

template <typename T> T Take(const uint8_t*& data, size_t& size) {
    T value{};
    size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

void CheckChunks(const uint8_t* image, int32_t length, int masterAddress) {
    int32_t count = ImageChunkCount(length);
    FUZZ_CHECK(count >= 0);
    if (length <= 0) {
        FUZZ_CHECK(count == 0);
        return;
    }
    FUZZ_CHECK(static_cast<int64_t>(count) * kImageChunkSize >= length);
    FUZZ_CHECK(static_cast<int64_t>(count - 1) * kImageChunkSize < length);
    std::vector<ImageChunk> chunks(static_cast<size_t>(count));
    CutImage(image, length, chunks.data(), count);

    char address[3];
    std::snprintf(address, sizeof address, "%02d", masterAddress);
    int64_t offset = 0;
    for (int32_t c = 0; c < count; ++c) {
        const ImageChunk& chunk = chunks[static_cast<size_t>(c)];
        FUZZ_CHECK(chunk.length > 0 && chunk.length <= kImageChunkSize);
        FUZZ_CHECK(c == count - 1 || chunk.length == kImageChunkSize);
        FUZZ_CHECK(std::memcmp(chunk.data, image + offset, static_cast<size_t>(chunk.length)) == 0);
        for (int i = chunk.length; i < kImageChunkSize; ++i)
            FUZZ_CHECK(chunk.data[i] == 0);

        // What the send loop does with each chunk: a copy with the address over every
        // complete block.
        uint8_t buffer[kImageChunkSize];
        std::memcpy(buffer, chunk.data, sizeof buffer);
        StampBlocks(buffer, chunk.length, address);
        for (int i = 0; i < kImageChunkSize; ++i) {
            int block = i / kRegisterTextSize;
            bool stamped =
                (block + 1) * kRegisterTextSize <= chunk.length && i % kRegisterTextSize < 2;
            uint8_t expected =
                stamped ? static_cast<uint8_t>(address[i % kRegisterTextSize]) : chunk.data[i];
            FUZZ_CHECK(buffer[i] == expected);
        }
        offset += chunk.length;
    }
    FUZZ_CHECK(offset == length);
}

void CheckReport(const std::string& resultText, const uint32_t* counters, int scaleCount) {
    char report[kImageReportSize + 8];
    std::memset(report, 'x', sizeof report);
    BuildImageReport(report, kImageReportSize, resultText.c_str(), false, counters, scaleCount);
    FUZZ_CHECK(std::memchr(report, '\0', kImageReportSize) != nullptr);
    for (size_t i = kImageReportSize; i < sizeof report; ++i)
        FUZZ_CHECK(report[i] == 'x');
    std::string text = report;
    FUZZ_CHECK(text.compare(0, 3, "{0}") == 0 || text.compare(0, 4, "{-1}") == 0 ||
               text.compare(0, 4, "{-2}") == 0);
    FUZZ_CHECK(!text.empty() && text.back() == '}');
    FUZZ_CHECK((text.compare(0, 3, "{0}") == 0) == (resultText == "OK"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int masterAddress = Take<uint8_t>(data, size) % 100;
    // A length up to the data itself, or a negative one (nothing to cut).
    int32_t wanted = Take<int32_t>(data, size);
    int32_t length = wanted < 0 ? wanted : static_cast<int32_t>(wanted % (size + 1));
    CheckChunks(data, length, masterAddress);

    // A result text of up to 819 characters, as the job could leave it, and counters for up
    // to 64 scales, some of them large.
    size_t textLength = Take<uint16_t>(data, size) % 820;
    if (textLength > size) textLength = size;
    std::string resultText(reinterpret_cast<const char*>(data), textLength);
    resultText = resultText.c_str(); // up to its first NUL, as the text would be
    int scaleCount = static_cast<int>((size / 4) % 65);
    std::vector<uint32_t> counters(static_cast<size_t>(scaleCount) + 1);
    for (int i = 0; i < scaleCount; ++i)
        std::memcpy(&counters[static_cast<size_t>(i)], data + 4 * i, 4);
    CheckReport(resultText, counters.data(), scaleCount);
    CheckReport(resultText, nullptr, scaleCount);
    return 0;
}

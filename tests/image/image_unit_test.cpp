// The pieces of the image send that need no scale: cutting, the address over each block, the
// throttled progress text and the braced report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/image_send.h"

namespace {

// Calls the building blocks of the image send directly on memory buffers. Pattern supplies bytes
// for the cutting and stamping tests, ShownAfter plays a whole send through one ImageProgress
// object, and Report wraps BuildImageReport. Buffers are filled beforehand with a known pattern,
// so a byte left unset or written out of place is noticed. The tests share no state and can run in
// any order.
std::vector<uint8_t> Pattern(int length) {
    // A negative length must not reach the cast, where it would become a huge size.
    std::vector<uint8_t> data(static_cast<size_t>(length > 0 ? length : 0));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    return data;
}

TEST(ImageChunks, CountIsTheRoundedUpQuotientAndNoneWithoutBytes) {
    struct Case {
        int32_t length;
        int32_t chunks;
    } cases[] = {{1, 1},
                 {519, 1},
                 {520, 1},
                 {521, 2},
                 {600, 2},
                 {1040, 2},
                 {102400, 197},
                 {0, 0},
                 {-1, 0},
                 {-519, 0},
                 {-520, 0},
                 {INT32_MIN, 0},
                 {INT32_MAX, INT32_MAX / 520 + 1}};
    // For INT32_MAX the quotient leaves a remainder of 127, hence the extra chunk. Adding 519
    // before dividing would overflow there.
    for (const Case& c : cases)
        EXPECT_EQ(ImageChunkCount(c.length), c.chunks) << c.length;
}

TEST(ImageChunks, CutGivesFullChunksThenTheRemainderZeroPadded) {
    for (int length : {1, 80, 520, 600, 1040, 1300}) {
        std::vector<uint8_t> data = Pattern(length);
        int count = ImageChunkCount(length);
        std::vector<ImageChunk> chunks(static_cast<size_t>(count));
        // Chunks start as 0xEE, so the zeros checked after each chunk's length must have been
        // written by CutImage.
        std::memset(chunks.data(), 0xEE, chunks.size() * sizeof(ImageChunk));
        CutImage(data.data(), length, chunks.data(), count);
        std::string joined;
        for (int c = 0; c < count; ++c) {
            // All chunks but the last hold 520 bytes. For 1300 bytes the count is 3 and the last
            // holds 1300 - 1040 = 260.
            int expected = c + 1 < count ? 520 : length - 520 * (count - 1);
            ASSERT_EQ(chunks[c].length, expected) << length << " chunk " << c;
            joined.append(reinterpret_cast<const char*>(chunks[c].data), chunks[c].length);
            for (int i = chunks[c].length; i < 520; ++i)
                ASSERT_EQ(chunks[c].data[i], 0) << length << " chunk " << c << " byte " << i;
        }
        EXPECT_EQ(joined, std::string(data.begin(), data.end())) << length;
    }
}

TEST(ImageChunks, AddressGoesOverEveryCompleteBlockOnly) {
    const char address[3] = "03";
    struct Case {
        int length;
        int stampedBlocks;
    } cases[] = {{520, 4}, {80, 0}, {129, 0}, {130, 1}, {300, 2}, {1, 0}};
    for (const Case& c : cases) {
        // The buffer is 520 bytes whatever the case's length, so a stamp beyond that length is
        // caught too.
        std::vector<uint8_t> original = Pattern(520);
        std::vector<uint8_t> buffer = original;
        StampBlocks(buffer.data(), c.length, address);
        for (int i = 0; i < 520; ++i) {
            // Bytes 0 and 1 of each stamped block are expected to change. Length 300 has complete
            // blocks at 0 and 130; the one at 260 would end at 390.
            bool stamped = i % 130 < 2 && i / 130 < c.stampedBlocks;
            uint8_t expected = stamped ? static_cast<uint8_t>(address[i % 130]) : original[i];
            ASSERT_EQ(buffer[i], expected) << "length " << c.length << " byte " << i;
        }
    }
}

// The chunk numbers after which the text is shown, and the texts.
std::vector<int> ShownAfter(int chunkCount, std::vector<std::string>* texts = nullptr) {
    ImageProgress progress(chunkCount);
    std::vector<int> shown;
    for (int c = 1; c <= chunkCount; ++c) {
        char text[30];
        // Each call to Accept counts one more chunk, so it must be called exactly once per chunk;
        // the text is read only when it returns true.
        if (progress.Accept(text, sizeof text)) {
            shown.push_back(c);
            if (texts) texts->push_back(text);
        }
    }
    return shown;
}

TEST(ImageProgressText, ShownOnTheFirstAboutEveryFiftiethAndTheLastChunk) {
    EXPECT_EQ(ShownAfter(100), (std::vector<int>{1, 50, 100}));
    EXPECT_EQ(ShownAfter(120), (std::vector<int>{1, 51, 101, 120}));
    // Chunk 51 is due both as the fiftieth after the first and as the last, but is shown once. The
    // same holds for a single chunk, which is first and last together.
    EXPECT_EQ(ShownAfter(51), (std::vector<int>{1, 51}));
    EXPECT_EQ(ShownAfter(1), (std::vector<int>{1}));
    EXPECT_EQ(ShownAfter(2), (std::vector<int>{1, 2}));
    std::vector<std::string> texts;
    ShownAfter(100, &texts);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"1 % (1 / 100)", "50 % (50 / 100)", "100 % (100 / 100)"}));
    // ShownAfter appends to the vector, so the texts of the earlier run have to go first.
    texts.clear();
    ShownAfter(20, &texts);
    EXPECT_EQ(texts.front(), "5 % (1 / 20)");
    texts.clear();
    ShownAfter(1, &texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"100 % (1 / 1)"}));
}

std::string Report(const char* resultText, std::vector<uint32_t> counters,
                   bool libraryMissing = false) {
    char report[kImageReportSize];
    // With no zero byte in the buffer beforehand, the terminator has to come from
    // BuildImageReport.
    std::memset(report, 'x', sizeof report);
    BuildImageReport(report, sizeof report, resultText, libraryMissing, counters.data(),
                     static_cast<int>(counters.size()));
    return report;
}

TEST(ImageReport, CodeResultTextAndOneCounterPerScale) {
    EXPECT_EQ(Report("OK", {1040, 1040}), "{0}{OK}{1040#1040#}");
    EXPECT_EQ(Report("10.0.0.1", {0, 1040}), "{-1}{10.0.0.1}{0#1040#}");
    EXPECT_EQ(Report("No Wirex.dll", {0, 0, 0}, true), "{-2}{No Wirex.dll}{0#0#0#}");
    // A scale that failed after another found no library still leaves the code at -2.
    EXPECT_EQ(Report("No Wirex.dll10.0.0.2", {0, 0}, true), "{-2}{No Wirex.dll10.0.0.2}{0#0#}");
    EXPECT_EQ(Report("OK", {}), "{0}{OK}{}");
    // The largest 32-bit value must be printed as unsigned, not as -1.
    EXPECT_EQ(Report("10.0.0.1;10.0.0.2", {4294967295u}), "{-1}{10.0.0.1;10.0.0.2}{4294967295#}");
    // Failed scales whose own addresses read like the library's text are failed scales.
    EXPECT_EQ(Report("Wirex", {0}), "{-1}{Wirex}{0#}");
    EXPECT_EQ(Report("No Wirex.dll", {0}), "{-1}{No Wirex.dll}{0#}");
    char report[kImageReportSize];
    // A null counter array is allowed with a positive count.
    BuildImageReport(report, sizeof report, "OK", false, nullptr, 3);
    EXPECT_STREQ(report, "{0}{OK}{0#0#0#}") << "no counters read as 0";
}

TEST(ImageReport, NeverPassesItsBufferAndAlwaysEndsWithTheBrace) {
    std::string longest(819, 'a');
    // Puts 40 separators between 41 addresses of 19 characters: 41 * 19 + 40 = 819.
    for (size_t at = 19; at < longest.size(); at += 20)
        longest[at] = ';';
    std::vector<uint32_t> counters(200, 4000000000u); // 11 characters each
    char report[kImageReportSize + 16];
    std::memset(report, 'x', sizeof report);
    // The size passed is 16 bytes less than the array, which leaves a guard zone of 'x' behind the
    // permitted space.
    BuildImageReport(report, kImageReportSize, longest.c_str(), false, counters.data(),
                     static_cast<int>(counters.size()));
    for (size_t i = kImageReportSize; i < sizeof report; ++i)
        ASSERT_EQ(report[i], 'x') << "written past the buffer at " << i;
    std::string text(report);
    ASSERT_LE(text.size(), 1499u);
    std::string head = "{-1}{" + longest + "}{";
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    EXPECT_EQ(text.back(), '}');
    std::string listed = text.substr(head.size(), text.size() - head.size() - 1);
    // Whole counters only, as many as fit.
    EXPECT_EQ(listed.size() % 11, 0u) << listed;
    // One character is kept for the closing brace. The head takes 5 + 819 + 2 = 826, so (1499 -
    // 826 - 1) / 11 gives 61 of the 200 counters.
    EXPECT_EQ(listed.size() / 11, (1499u - head.size() - 1) / 11);
    // A small buffer is bounded just as well.
    char small[8];
    // Seven characters and the terminator fit, which is just "{0}{OK}", so the counters cannot be
    // listed in full.
    BuildImageReport(small, sizeof small, "OK", false, counters.data(), 3);
    EXPECT_LE(std::strlen(small), 7u);
}

} // namespace

// The progress window's sizes and the first texts of a scale's row, as plain values.
#include <gtest/gtest.h>

#include <string>

#include "progress/progress_layout.h"

namespace {

// Checks the progress window's layout arithmetic and row formatting by passing plain numbers and a
// filled ScaleConfig, with no window created. Heights are 70 plus 18 per scale, and the grid ends
// 30 above that: 12 scales give 70 + 216 = 286 and 256. Counts below zero act as zero, and counts
// above 30 as 30.
TEST(ProgressLayout, WindowAndGridHeightsStopGrowingAfterThirtyScales) {
    const struct {
        int scales, window, grid;
    } cases[] = {{0, 70, 40},    {1, 88, 58},    {12, 286, 256}, {30, 610, 580},
                 {31, 610, 580}, {64, 610, 580}, {-3, 70, 40}};
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressWindowHeight(c.scales), c.window) << c.scales;
        EXPECT_EQ(ProgressGridBottom(c.scales), c.grid) << c.scales;
    }
}

TEST(ProgressLayout, PositionTruncatesTowardZero) {
    // The window is centred and then raised by 50: y is 1024 / 2 - 286 / 2 - 50 = 319.
    ProgressPosition position = ProgressWindowPosition(1280, 1024, 286);
    EXPECT_EQ(position.x, 640 - 297);
    EXPECT_EQ(position.y, 512 - 143 - 50);
    // Odd extents: halves are cut, not rounded.
    position = ProgressWindowPosition(1281, 1023, 71);
    EXPECT_EQ(position.x, 640 - 297);
    EXPECT_EQ(position.y, 511 - 35 - 50);
}

// One scale's input with its six expected column texts, in column order.
struct RowCase {
    int masterAddress;
    const char* ip;
    int txPort, rxPort, registerTotal;
    const char* expected[6];
};

TEST(ProgressLayout, FirstTextsOfARow) {
    // Ports are padded on the left to five characters, so 1 becomes four spaces and a 1, while
    // longer values such as 123456 stay whole. The IP text is cut to 15 characters, and the
    // register total is printed unchanged, even -1.
    const RowCase cases[] = {
        {7,
         "127.0.0.11",
         3001,
         3000,
         25,
         {"07", "127.0.0.11", " 3001", " 3000", "0% (0 / 25)", ""}},
        {99,
         "1234567890123456",
         1,
         123456,
         0,
         {"99", "123456789012345", "    1", "123456", "0% (0 / 0)", ""}},
        // Addresses that two characters cannot show; no address text at all.
        {100,
         nullptr,
         -2147483647 - 1,
         0,
         -1,
         {"??", "", "-2147483648", "    0", "0% (0 / -1)", ""}},
        {-1, "", 0, 0, 2147483647, {"??", "", "    0", "    0", "0% (0 / 2147483647)", ""}},
    };
    for (const RowCase& c : cases) {
        ScaleConfig scale = {};
        scale.MasterAddress = c.masterAddress;
        scale.IpAddress = c.ip;
        scale.TxPort = c.txPort;
        scale.RxPort = c.rxPort;
        ProgressRowTexts texts;
        FormatProgressRow(scale, c.registerTotal, &texts);
        for (int column = 0; column < kProgressColumnCount; ++column)
            EXPECT_EQ(std::string(texts.Column(column)), c.expected[column])
                << "address " << c.masterAddress << ", column " << column;
    }
}

} // namespace

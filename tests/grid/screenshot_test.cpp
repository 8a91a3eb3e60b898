// A grid as the progress window fills it: six columns and a dozen coloured rows, saved as
// grid.bmp beside the test program for people to look at.

#include "grid_fixture.h"

#include <cstdio>

namespace gridtest {
namespace {

using ScreenshotTest = GridFixture;

TEST_F(ScreenshotTest, SixColumnsAndADozenColouredRows) {
    const char* titles[] = {"Master Address", "Scale IP",  "Tx port",
                            "Rx port",        "Registers", "Status"};
    const int widths[] = {80, 100, 80, 80, 145, 100};
    for (int column = 0; column < kGridColumnCount; ++column) {
        GridSetColumn(column, titles[column], widths[column], DT_CENTER);
    }
    GridSetHeaderFontWeight(700);
    for (int row = 0; row < 12; ++row) {
        char text[64];
        std::snprintf(text, sizeof(text), "Item%d", row);
        ASSERT_EQ(GridAddRow(text), 1);
        std::snprintf(text, sizeof(text), "%02d", row + 1);
        GridSetCell(row, 0, text, 1, 0);
        std::snprintf(text, sizeof(text), "127.0.0.%d", 11 + row);
        GridSetCell(row, 1, text, 1, 0);
        GridSetCell(row, 2, " 3001", 1, 0);
        GridSetCell(row, 3, " 3000", 1, 0);
        int sent = row * 9 % 26;
        std::snprintf(text, sizeof(text), "%d%% (%d / 25)", sent * 100 / 25, sent);
        GridSetCell(row, 4, text, 1, 0);
        if (row % 4 == 1) {
            GridSetCell(row, 5, "CONN_ERROR", 1, 0);
            GridSetRowColor(row, kRowColorError);
        } else if (row % 4 == 3) {
            GridSetCell(row, 5, "No Wirex", 1, 0);
            GridSetRowColor(row, kRowColorNoLibrary);
        } else if (row < 8) {
            GridSetCell(row, 5, "OK", 1, 0);
            GridSetRowColor(row, kRowColorDone);
        }
    }
    GridSetCell(10, 4, "a progress text far too long to fit in its cell", 1, 0);
    POINT p = CellCenter(6, 4);
    Click(p.x, p.y);
    GridRefresh(grid);
    Capture shot(grid);
    ASSERT_TRUE(shot.SaveBmp("grid.bmp"));
    FILE* file = std::fopen("grid.bmp", "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    EXPECT_GT(std::ftell(file), 54 + shot.width * shot.height * 3 - 1);
    std::fclose(file);
    // The picture shows what the colours say: a done row, an error row, the selection.
    POINT done = CellCenter(0, 2);
    POINT error = CellCenter(1, 2);
    EXPECT_EQ(shot.At(done.x - 25, done.y), kRowColorDone);
    EXPECT_EQ(shot.At(error.x - 25, error.y), kRowColorError);
    EXPECT_EQ(shot.At(p.x - 60, p.y), 0xFAE6DCu);
}

} // namespace
} // namespace gridtest

// What the grid draws, read back as pixels of its client area, and the geometry behind it.

#include "grid_fixture.h"

namespace gridtest {
namespace {

const COLORREF kWhite = 0xFFFFFF;
const COLORREF kPen = 0xD2D2D2;
const COLORREF kSelection = 0xFAE6DC;
const COLORREF kHighlight = 0xDCDCDC;

class PaintTest : public GridFixture {
  protected:
    Capture Shot() {
        GridRefresh(grid);
        return Capture(grid);
    }

    static bool Raised(const Capture& shot, int left) {
        return shot.At(left, 0) == GetSysColor(COLOR_BTNHIGHLIGHT) &&
               shot.At(left + 1, 1) == GetSysColor(COLOR_3DLIGHT);
    }

    // A point inside cell (row, column) that no text and no focus rectangle covers.
    POINT FillPoint(int row, int column) {
        GridLock lock(grid);
        RECT cell = GridCellRect(*lock, GridMeasure(*lock), row, column, 0, 0);
        return {cell.left + 3, cell.top + 3};
    }
};

TEST_F(PaintTest, WithoutRowsTheHeaderStandsOnWhite) {
    Fill(0);
    Capture shot = Shot();
    GridMetrics metrics = Metrics();
    ASSERT_GT(metrics.headerHeight, 5);
    int h = metrics.headerHeight;
    // Raised buttons: light top-left edges, dark bottom-right edges, face in between.
    const int lefts[] = {0, 80, 180, 260, 340, 485, 585};
    for (int i = 0; i < 6; ++i) {
        int left = lefts[i];
        EXPECT_TRUE(Raised(shot, left)) << left;
        EXPECT_EQ(shot.At(left + 2, h / 2 + 6), GetSysColor(COLOR_BTNFACE)) << left;
        EXPECT_EQ(shot.At(left + 1, h - 1), GetSysColor(COLOR_3DDKSHADOW)) << left;
        EXPECT_EQ(shot.At(lefts[i + 1] - 1, h / 2), GetSysColor(COLOR_3DDKSHADOW)) << left;
    }
    // Past the last column and below the header: white.
    EXPECT_EQ(shot.At(590, h / 2), kWhite);
    for (int y : {h, h + 10, shot.height - 1}) {
        for (int x : {0, 100, 300, shot.width - 1})
            EXPECT_EQ(shot.At(x, y), kWhite) << x << "," << y;
    }
}

TEST_F(PaintTest, RowsAreFilledWithTheirColourInsideGridLines) {
    Fill(4);
    GridSetRowColor(0, 0x0000FF);
    GridSetRowColor(1, 0x00FF00);
    GridSetRowColor(2, kRowColorNoLibrary);
    GridSetCell(3, 2, "grey", 1, 1);
    Capture shot = Shot();
    const COLORREF expected[] = {0x0000FF, 0x00FF00, kRowColorNoLibrary, kWhite};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 6; ++column) {
            POINT p = FillPoint(row, column);
            COLORREF want = (row == 3 && column == 2) ? kHighlight : expected[row];
            EXPECT_EQ(shot.At(p.x, p.y), want) << row << "," << column;
        }
    }
    GridLock lock(grid);
    GridMetrics metrics = GridMeasure(*lock);
    RECT cell = GridCellRect(*lock, metrics, 1, 1, 0, 0);
    // Borders in the grid colour; neighbouring rows share their border line.
    EXPECT_EQ(shot.At(cell.left, cell.top + 4), kPen);
    EXPECT_EQ(shot.At(cell.right - 1, cell.top + 4), kPen);
    EXPECT_EQ(shot.At(cell.left + 4, cell.bottom - 1), kPen);
    EXPECT_EQ(cell.bottom - 1, GridCellRect(*lock, metrics, 2, 1, 0, 0).top);
    // Row 0's top border lies on the header's last pixel row and is covered by the header.
    EXPECT_EQ(GridCellRect(*lock, metrics, 0, 0, 0, 0).top, metrics.headerHeight - 1);
    EXPECT_NE(shot.At(40, metrics.headerHeight - 1), kPen);
}

TEST_F(PaintTest, SelectedRowUsesSelectionColoursAndOneFocusRectangle) {
    Fill(5);
    GridSetRowColor(3, 0x0000FF);
    GridSetCell(3, 2, "WWWWWW", 1, 0);
    POINT p = CellCenter(3, 2);
    Click(p.x, p.y);
    Capture shot = Shot();
    {
        GridLock lock(grid);
        EXPECT_EQ(lock->selectedRow, 3);
        EXPECT_EQ(lock->selectedColumn, 2);
    }
    for (int column = 0; column < 6; ++column) {
        POINT fill = FillPoint(3, column);
        EXPECT_EQ(shot.At(fill.x, fill.y), kSelection) << column;
    }
    // Grey text in the selected row, black elsewhere: count text pixels in both.
    auto countColour = [&](int row, COLORREF colour) {
        GridLock lock(grid);
        RECT cell = GridCellRect(*lock, GridMeasure(*lock), row, 2, 0, 0);
        int count = 0;
        for (int y = cell.top + 2; y < cell.bottom - 2; ++y) {
            for (int x = cell.left + 2; x < cell.right - 2; ++x)
                count += shot.At(x, y) == colour;
        }
        return count;
    };
    SCOPED_TRACE("text");
    EXPECT_GT(countColour(3, 0x828282), 5);
    EXPECT_EQ(countColour(3, 0x000000), 0);
    // The focus rectangle: dotted inner ring of cell (3, 2) only.
    auto ringDiffers = [&](int row, int column) {
        GridLock lock(grid);
        RECT cell = GridCellRect(*lock, GridMeasure(*lock), row, column, 0, 0);
        int differing = 0;
        for (int x = cell.left + 1; x < cell.right - 1; ++x) {
            differing += shot.At(x, cell.top + 1) != kSelection;
        }
        return differing;
    };
    EXPECT_GT(ringDiffers(3, 2), 10);
    EXPECT_EQ(ringDiffers(3, 1), 0);
    EXPECT_EQ(ringDiffers(3, 3), 0);
}

TEST_F(PaintTest, PressedHeaderIsDrawnFlat) {
    Fill(1);
    GridMetrics metrics = Metrics();
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 120, metrics.headerHeight / 2); // column 1
    Capture pressed = Shot();
    {
        GridLock lock(grid);
        EXPECT_EQ(lock->columns[1].pressed, 1);
        EXPECT_EQ(lock->headerPressed, 1);
    }
    // Column 1 is flat (a plain shadow frame), its neighbours stay raised.
    EXPECT_TRUE(Raised(pressed, 0));
    EXPECT_TRUE(Raised(pressed, 180));
    EXPECT_FALSE(Raised(pressed, 80));
    EXPECT_EQ(pressed.At(80, 0), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(pressed.At(81, 1), GetSysColor(COLOR_BTNFACE));
    Send(WM_LBUTTONUP, 0, 120, metrics.headerHeight / 2);
    Capture released = Shot();
    EXPECT_TRUE(Raised(released, 80));
}

TEST_F(PaintTest, LongTextEndsInAnEllipsisInsideItsCell) {
    Fill(1);
    GridSetCell(0, 0, "many words that cannot fit", 1, 0);
    GridSetCell(0, 1, "x", 1, 0);
    Capture shot = Shot();
    GridLock lock(grid);
    RECT cell = GridCellRect(*lock, GridMeasure(*lock), 0, 1, 0, 0);
    // Nothing of column 0's text spills into column 1, apart from its own "x" in the middle.
    int dark = 0;
    for (int y = cell.top + 1; y < cell.bottom - 1; ++y) {
        for (int x = cell.left + 1; x < cell.left + 30; ++x)
            dark += shot.At(x, y) == 0;
    }
    EXPECT_EQ(dark, 0);
}

TEST_F(PaintTest, ScrolledRowsPassUnderTheHeader) {
    Fill(40);
    for (int row = 0; row < 40; ++row)
        GridSetRowColor(row, row % 2 ? 0x00FF00 : 0x0000FF);
    GridMetrics m = Metrics();
    SendMessageA(grid, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 3 * m.rowStep), 0);
    ASSERT_EQ(GetScrollPos(grid, SB_VERT), 3 * m.rowStep);
    Capture shot = Shot();
    EXPECT_TRUE(Raised(shot, 80));                        // the header stays at the top
    EXPECT_EQ(shot.At(3, m.headerHeight + 2), 0x00FF00u); // row 3 right under it
    EXPECT_EQ(shot.At(3, m.headerHeight + m.rowStep + 2), 0x0000FFu);
}

TEST_F(PaintTest, BackBufferFollowsTheWindowSize) {
    Fill(0);
    // Larger than at creation, still inside the parent.
    SetWindowPos(grid, nullptr, 0, 0, 690, 390, SWP_NOMOVE | SWP_NOZORDER);
    Capture shot = Shot();
    ASSERT_GT(shot.width, 680);
    EXPECT_EQ(shot.At(shot.width - 1, shot.height - 1), kWhite);
    EXPECT_EQ(shot.At(640, 350), kWhite);
}

TEST(PaintGeometryTest, VisitedRowsFollowTheScrollPosition) {
    const int s = 17;
    struct Case {
        int vpos, rows, height, first, end;
    } cases[] = {
        {0, 10, 300, 0, 10},          // all rows fit
        {0, 100, 300, 0, 17},         // 300 / 17
        {2 * s + 1, 100, 300, 1, 19}, // remainder lowers the first row by one
        {2 * s, 100, 300, 2, 19},     // exact multiple: no extra row above
        {5, 100, 300, 0, 17},         // row 0 cannot go lower
        {0, 0, 300, 0, 0},
    };
    for (const Case& c : cases) {
        GridRowSpan span = GridVisibleRows(c.vpos, s, c.rows, c.height);
        EXPECT_EQ(span.first, c.first) << c.vpos;
        EXPECT_EQ(span.end, c.end) << c.vpos;
    }
    EXPECT_EQ(GridVisibleRows(10, 0, 5, 100).end, 0); // no row step, nothing visited
}

TEST(PaintGeometryTest, CellShowsWhenAnyPartIsBelowTheHeaderAndAboveTheBottom) {
    const int h = 19, bottom = 200;
    struct Case {
        int top, cellBottom;
        bool shows;
    } cases[] = {
        {18, 36, true},                    // right under the header
        {182, 200, true},                  // ends on the client bottom
        {190, 208, true},                  // cut by the bottom
        {5, 23, true},                     // partly under the header
        {200, 218, false}, {0, 18, false}, // hidden under the header
        {-30, -12, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GridCellShows(c.top, c.cellBottom, h, bottom), c.shows) << c.top;
    }
}

} // namespace
} // namespace gridtest

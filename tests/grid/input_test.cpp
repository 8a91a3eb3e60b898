// Mouse, keyboard, wheel and scroll messages sent to a real grid window, and the scroll rules.

#include "grid_fixture.h"

#include <iterator>
#include <utility>

namespace gridtest {
namespace {

class InputTest : public GridFixture {
  protected:
    struct Press {
        int resizing, headerPressed, hitColumn;
    };

    // Presses at a client point, reports the drag/press state, and releases again.
    Press PressAt(int x, int y) {
        Send(WM_LBUTTONDOWN, MK_LBUTTON, x, y);
        Press state;
        {
            GridLock lock(grid);
            state = {lock->resizing, lock->headerPressed, lock->hitColumn};
        }
        Send(WM_LBUTTONUP, 0, x, y);
        return state;
    }

    int Width(int column) {
        GridLock lock(grid);
        return lock->columns[column].width;
    }

    std::pair<int, int> Selection() {
        GridLock lock(grid);
        int flagged = -1;
        for (int row = 0; row < lock->rowCount; ++row) {
            if (lock->rows[row].selected) {
                EXPECT_EQ(flagged, -1) << "two rows flagged";
                flagged = row;
            }
        }
        EXPECT_EQ(flagged, lock->selectedRow);
        return {lock->selectedRow, lock->selectedColumn};
    }

    int VPos() { return GetScrollPos(grid, SB_VERT); }
    int HPos() { return GetScrollPos(grid, SB_HORZ); }

    // Resizes the grid so that its client area is exactly clientHeight pixels high.
    void SetClientHeight(int clientHeight) {
        RECT window = {}, client = {};
        GetWindowRect(grid, &window);
        GetClientRect(grid, &client);
        int frame = (window.bottom - window.top) - client.bottom;
        SetWindowPos(grid, nullptr, 0, 0, window.right - window.left, clientHeight + frame,
                     SWP_NOMOVE | SWP_NOZORDER);
        GetClientRect(grid, &client);
        ASSERT_EQ(client.bottom, clientHeight);
    }

    void Key(WPARAM key) { SendMessageA(grid, WM_KEYDOWN, key, 0); }
};

TEST_F(InputTest, ClickSelectsACellAndTellsTheOwner) {
    Fill(4);
    POINT p = CellCenter(2, 3);
    Click(p.x, p.y);
    EXPECT_EQ(Selection(), std::make_pair(2, 3));
    EXPECT_EQ(Codes(), std::vector<int>{GridNotifySelectionChanged});

    // A header cell keeps the selection and ends in a header click instead.
    Notifications().clear();
    Click(40, Metrics().headerHeight / 2);
    EXPECT_EQ(Selection(), std::make_pair(2, 3));
    EXPECT_EQ(Codes(), std::vector<int>{GridNotifyHeaderClicked});

    // Below the last row: the selection is cleared without a notification.
    Notifications().clear();
    GridMetrics m = Metrics();
    Click(p.x, (m.headerHeight - 1) + 4 * m.rowStep + 5);
    EXPECT_EQ(Selection(), std::make_pair(-1, -1));
    EXPECT_TRUE(Codes().empty());
}

TEST_F(InputTest, NeighbouringRowsShareTheirBorderAndTheUpperRowWins) {
    Fill(3);
    GridMetrics m = Metrics();
    int sharedLine = (m.headerHeight - 1) + m.rowStep; // bottom line of row 0, top of row 1
    Click(30, sharedLine);
    EXPECT_EQ(Selection(), std::make_pair(0, 0));
    Click(30, sharedLine + 1);
    EXPECT_EQ(Selection(), std::make_pair(1, 0));
    Click(79, sharedLine + 1); // the shared border column of cells 0 and 1
    EXPECT_EQ(Selection(), std::make_pair(1, 0));
}

TEST_F(InputTest, BorderZoneReachesTwoPixelsAndTheLowerIndexWins) {
    Fill(2, {80, 2, 80, 80, 145, 100}); // right edges 80, 82, 162, ...
    int h = Metrics().headerHeight;
    struct Case {
        int x, y;
        Press expected;
    } cases[] = {
        {77, 5, {0, 1, 0}},      // 3 left of the edge: header cell 0
        {78, 5, {1, 0, 0}},      // 2 left: border of column 0
        {81, 5, {1, 0, 0}},      // within reach of both edges: column 0
        {83, 5, {1, 0, 1}},      // 1 right of column 1's edge: drag column 1
        {84, 5, {1, 0, 1}},      // 2 right of it
        {85, 5, {0, 1, 2}},      // 3 right: header cell 2
        {78, h, {1, 0, 0}},      // the pixel row just below the header still counts
        {78, h + 1, {0, 0, -1}}, // further down it is a cell click
        {164, 0, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        Press got = PressAt(c.x, c.y);
        EXPECT_EQ(got.resizing, c.expected.resizing) << c.x << "," << c.y;
        EXPECT_EQ(got.headerPressed, c.expected.headerPressed) << c.x << "," << c.y;
        EXPECT_EQ(got.hitColumn, c.expected.hitColumn) << c.x << "," << c.y;
    }
}

TEST_F(InputTest, DraggingABorderSetsTheWidthFromTheColumnsLeftEdge) {
    Fill(2);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 181, 5); // 1 right of column 1's edge at 180
    struct Step {
        int x, width;
    } steps[] = {
        {130, 50},             // content x minus the left edge 80
        {70, 2},               // left of the left edge
        {80, 0},               // exactly on it
        {81, 1},    {2500, 1}, // beyond client x 2000: ignored
        {65535, 1},            // a pointer left of the window reads as a large unsigned x
        {400, 320},
    };
    for (const Step& s : steps) {
        Send(WM_MOUSEMOVE, MK_LBUTTON, s.x, 5);
        EXPECT_EQ(Width(1), s.width) << s.x;
    }
    {
        GridLock lock(grid);
        EXPECT_EQ(lock->overBorder, 1);
    }
    // Another button or a modifier held: no drag, just a hover test.
    Send(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, 200, 5);
    EXPECT_EQ(Width(1), 320);
    Send(WM_LBUTTONUP, 0, 200, 5);
    EXPECT_EQ(Codes(), std::vector<int>{GridNotifyColumnResized});
    // 80 + 320 + 80 + 80 + 145 + 100 = 805 does not fit: the horizontal bar covers it.
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(grid, SB_HORZ, &info));
    RECT client = {};
    GetClientRect(grid, &client);
    EXPECT_EQ(info.nMin, 0);
    EXPECT_EQ(info.nMax, 805);
    EXPECT_EQ(static_cast<int>(info.nPage), client.right + 1);
    EXPECT_TRUE(GetWindowLongA(grid, GWL_STYLE) & WS_HSCROLL);
    GridLock lock(grid);
    EXPECT_EQ(lock->resizing, 0);
}

TEST_F(InputTest, HeaderPressEndsInAClickWhereverTheButtonIsReleased) {
    Fill(3);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 120, 5);
    Send(WM_LBUTTONUP, 0, 500, 250);
    EXPECT_EQ(Codes(), std::vector<int>{GridNotifyHeaderClicked});
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Cell(row, 0), "Item" + std::to_string(row));
    // Released over the non-client area, too.
    Notifications().clear();
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 120, 5);
    SendMessageA(grid, WM_NCLBUTTONUP, HTVSCROLL, MAKELPARAM(900, 900));
    EXPECT_EQ(Codes(), std::vector<int>{GridNotifyHeaderClicked});
    GridLock lock(grid);
    EXPECT_EQ(lock->headerPressed, 0);
    EXPECT_EQ(lock->columns[1].pressed, 0);
}

TEST_F(InputTest, SizingCursorOnlyOverABorderInTheClientArea) {
    Fill(1);
    HCURSOR sizing = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_SIZEWE));
    HCURSOR arrow = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    Send(WM_MOUSEMOVE, 0, 80, 5);
    SendMessageA(grid, WM_SETCURSOR, reinterpret_cast<WPARAM>(grid), MAKELPARAM(HTCLIENT, 0));
    EXPECT_EQ(GetCursor(), sizing);
    SendMessageA(grid, WM_SETCURSOR, reinterpret_cast<WPARAM>(grid), MAKELPARAM(HTVSCROLL, 0));
    EXPECT_EQ(GetCursor(), arrow);
    Send(WM_MOUSEMOVE, 0, 40, 5);
    SendMessageA(grid, WM_SETCURSOR, reinterpret_cast<WPARAM>(grid), MAKELPARAM(HTCLIENT, 0));
    EXPECT_EQ(GetCursor(), arrow);
}

TEST_F(InputTest, ArrowKeysMoveTheSelectionWithinTheTable) {
    Fill(3);
    Key(VK_DOWN); // no selection: no effect at all
    EXPECT_TRUE(Codes().empty());
    POINT p = CellCenter(0, 0);
    Click(p.x, p.y);
    Notifications().clear();
    struct Step {
        WPARAM key;
        int row, column;
    } steps[] = {
        {VK_UP, 0, 0},    {VK_LEFT, 0, 0},  {VK_DOWN, 1, 0},  {VK_DOWN, 2, 0},  {VK_DOWN, 2, 0},
        {VK_RIGHT, 2, 1}, {VK_HOME, 2, 1},  {VK_UP, 1, 1},    {VK_RIGHT, 1, 2}, {VK_RIGHT, 1, 3},
        {VK_RIGHT, 1, 4}, {VK_RIGHT, 1, 5}, {VK_RIGHT, 1, 5},
    };
    for (const Step& s : steps) {
        Key(s.key);
        EXPECT_EQ(Selection(), std::make_pair(s.row, s.column)) << s.key;
    }
    // Every key notifies, moving or not.
    EXPECT_EQ(Codes(), std::vector<int>(std::size(steps), GridNotifySelectionChanged));
}

TEST_F(InputTest, SelectionIsScrolledIntoView) {
    Fill(60, {300, 300, 300, 80, 80, 80}); // wider and higher than the client area
    GridMetrics m = Metrics();
    RECT client = {};
    GetClientRect(grid, &client);
    POINT p = CellCenter(0, 0);
    Click(p.x, p.y);
    auto bottom = [&](int row) { return (m.headerHeight - 1) + m.rowStep * row + m.rowHeight; };
    int rowsShown = 1;
    while (bottom(rowsShown) <= client.bottom) {
        Key(VK_DOWN);
        EXPECT_EQ(VPos(), 0) << rowsShown;
        ++rowsShown;
    }
    // The first row that does not fit: its bottom lands on the client area's bottom.
    Key(VK_DOWN);
    EXPECT_EQ(VPos(), bottom(rowsShown) - client.bottom);
    Key(VK_RIGHT);
    Key(VK_RIGHT);
    EXPECT_EQ(HPos(), 900 - client.right);
    Key(VK_LEFT);
    Key(VK_LEFT);
    EXPECT_EQ(HPos(), 0);
    for (int i = 0; i < rowsShown; ++i)
        Key(VK_UP);
    EXPECT_EQ(VPos(), 0); // row 0 right under the header again
}

TEST_F(InputTest, ScrollBarsWheelAndPageKeysMoveByRowSteps) {
    Fill(100);
    GridMetrics m = Metrics();
    int s = m.rowStep;
    RECT client = {};
    GetClientRect(grid, &client);
    int page = (client.bottom / s - 2) * s;
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(grid, SB_VERT, &info));
    EXPECT_EQ(info.nMax, s * 100 + m.headerHeight);
    EXPECT_EQ(static_cast<int>(info.nPage), client.bottom + 1);

    SendMessageA(grid, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 2 * s + 6), 0);
    EXPECT_EQ(VPos(), 2 * s); // rounded down to the row step
    SendMessageA(grid, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(VPos(), 3 * s);
    SendMessageA(grid, WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(VPos(), 2 * s);
    SendMessageA(grid, WM_VSCROLL, SB_ENDSCROLL, 0);
    EXPECT_EQ(VPos(), 2 * s);

    SendMessageA(grid, WM_MOUSEWHEEL, MAKEWPARAM(0, 0), 0); // delta 0 pages down
    EXPECT_EQ(VPos(), 2 * s + page);
    SendMessageA(grid, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    EXPECT_EQ(VPos(), 2 * s);
    SendMessageA(grid, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-1)), 0);
    EXPECT_EQ(VPos(), 2 * s + page);
    SendMessageA(grid, WM_MOUSEWHEEL, MAKEWPARAM(0, 3 * WHEEL_DELTA), 0); // still one page
    EXPECT_EQ(VPos(), 2 * s);

    POINT p = CellCenter(3, 1);
    Click(p.x, p.y);
    Key(VK_NEXT);
    EXPECT_EQ(VPos(), 2 * s + page);
    Key(VK_PRIOR);
    EXPECT_EQ(VPos(), 2 * s);
    EXPECT_EQ(Selection(), std::make_pair(3, 1)); // page keys do not move the selection
    SendMessageA(grid, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 60000), 0);
    EXPECT_EQ(VPos(), info.nMax - client.bottom); // kept inside the range
}

TEST_F(InputTest, PagesInSmallClientAreas) {
    Fill(100, {80, 80, 80, 80, 80, 80}); // narrow enough never to need the horizontal bar
    int s = Metrics().rowStep;
    struct Case {
        int clientHeight, pageMove;
    } cases[] = {
        {2 * s - 1, -s}, // fewer than two row steps: a page goes back up
        {2 * s, 0},      // two to three row steps: paging stands still
        {3 * s - 1, 0},
        {3 * s, s},
    };
    for (const Case& c : cases) {
        SetClientHeight(c.clientHeight);
        GridRefresh(grid);
        SendMessageA(grid, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 5 * s), 0);
        ASSERT_EQ(VPos(), 5 * s);
        SendMessageA(grid, WM_VSCROLL, SB_PAGEDOWN, 0);
        EXPECT_EQ(VPos(), 5 * s + c.pageMove) << c.clientHeight;
    }
}

TEST_F(InputTest, HorizontalScrollingMovesTenPixels) {
    Fill(1, {300, 300, 300, 300, 300, 300});
    struct Step {
        WPARAM request;
        int position;
    } steps[] = {
        {SB_LINERIGHT, 10}, {SB_PAGERIGHT, 20}, {SB_LINELEFT, 10},
        {SB_PAGELEFT, 0},   {SB_PAGELEFT, 0},   {SB_RIGHT, 0},
    };
    for (const Step& s : steps) {
        SendMessageA(grid, WM_HSCROLL, s.request, 0);
        EXPECT_EQ(HPos(), s.position) << s.request;
    }
    // The header and the cells move together.
    SendMessageA(grid, WM_HSCROLL, SB_LINERIGHT, 0);
    GridRefresh(grid);
    Capture shot(grid);
    EXPECT_EQ(shot.At(290, 0), GetSysColor(COLOR_BTNHIGHLIGHT)); // column 1 now starts at 290
    EXPECT_EQ(shot.At(289, 5), GetSysColor(COLOR_3DDKSHADOW));
}

TEST_F(InputTest, NoRowsMeansNoVerticalScrolling) {
    Fill(0);
    SendMessageA(grid, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 50), 0);
    SendMessageA(grid, WM_MOUSEWHEEL, 0, 0);
    EXPECT_EQ(VPos(), 0);
    EXPECT_FALSE(GetWindowLongA(grid, GWL_STYLE) & WS_VSCROLL);
}

TEST(ScrollRulesTest, VerticalRequests) {
    const int s = 17, h = 300; // a page is 300 / 17 - 2 = 15 row steps
    struct Case {
        int request, vpos, track;
        bool moves;
        int target;
    } cases[] = {
        {SB_LINEUP, 34, 0, true, 17},        {SB_LINEDOWN, 34, 0, true, 51},
        {SB_PAGEUP, 300, 0, true, 45},       {SB_PAGEDOWN, 0, 0, true, 255},
        {SB_THUMBTRACK, 0, 40, true, 34},    {SB_THUMBTRACK, 0, 16, true, 0},
        {SB_THUMBPOSITION, 5, 40, false, 0}, {SB_TOP, 5, 0, false, 0},
        {SB_ENDSCROLL, 5, 0, false, 0},
    };
    for (const Case& c : cases) {
        int target = -1;
        EXPECT_EQ(GridVerticalTarget(c.request, c.vpos, s, h, c.track, &target), c.moves)
            << c.request;
        if (c.moves) {
            EXPECT_EQ(target, c.target) << c.request;
        }
    }
    int target = -1;
    EXPECT_FALSE(GridVerticalTarget(SB_LINEDOWN, 0, 0, h, 0, &target));
}

TEST(ScrollRulesTest, RowAndColumnIntoView) {
    GridMetrics m;
    m.headerHeight = 19;
    m.rowHeight = 18;
    m.rowStep = 17;
    // Row 10: content top 18 + 170, bottom 206.
    EXPECT_EQ(GridRowIntoView(200, 10, m, 100), 170); // above: right under the header
    EXPECT_EQ(GridRowIntoView(0, 10, m, 100), 106);   // below: bottom on the client bottom
    EXPECT_EQ(GridRowIntoView(120, 10, m, 100), 120); // in view: unchanged
    EXPECT_EQ(GridColumnIntoView(50, 20, 100, 200), 20);
    EXPECT_EQ(GridColumnIntoView(0, 150, 100, 200), 50);
    EXPECT_EQ(GridColumnIntoView(30, 40, 100, 200), 30);
}

} // namespace
} // namespace gridtest

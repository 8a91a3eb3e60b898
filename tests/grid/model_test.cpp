// The grid's table and registry: cells, rows, colours, columns, instances and placement.

#include "grid_fixture.h"

#include <cstring>

namespace gridtest {
namespace {

using ModelTest = GridFixture;

// A fresh grid, before any row or title is set: each title is one blank rather than an empty
// string, and -1 in the selection and hit fields means that no row or column is chosen.
TEST_F(ModelTest, NewGridHasSixBlankColumnsAndDrawingObjects) {
    GridLock lock(grid);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->owner, parent);
    EXPECT_EQ(lock->columnCount, 6);
    EXPECT_EQ(lock->rowCount, 0);
    EXPECT_EQ(lock->selectedRow, -1);
    EXPECT_EQ(lock->selectedColumn, -1);
    EXPECT_EQ(lock->hitColumn, -1);
    for (int column = 0; column < 6; ++column) {
        EXPECT_STREQ(lock->columns[column].title, " ");
        EXPECT_EQ(lock->columns[column].width, 50);
        EXPECT_EQ(lock->columns[column].format, DT_LEFT);
    }
    EXPECT_NE(lock->headerFont, nullptr);
    EXPECT_NE(lock->cellFont, nullptr);
    EXPECT_NE(lock->backDC, nullptr);
    EXPECT_STREQ(lock->headerLogFont.lfFaceName, "Arial");
    // LOGFONT heights are negative here because they give the character height, so the larger font
    // has the smaller number.
    EXPECT_LT(lock->headerLogFont.lfHeight, lock->cellLogFont.lfHeight); // 10 pt over 9 pt
    EXPECT_EQ(lock->headerLogFont.lfWeight, 400);
}

TEST_F(ModelTest, AddedRowIsBlankCentredWhiteAndNotifiesTheOwner) {
    // Starts at -1 so that the 0 checked below must have been written by GridRowCount.
    int32_t count = -1;
    ASSERT_TRUE(GridRowCount(&count));
    EXPECT_EQ(count, 0);
    ASSERT_EQ(GridAddRow("Item0"), 1);
    ASSERT_TRUE(GridRowCount(&count));
    EXPECT_EQ(count, 1);
    ASSERT_EQ(Notifications().size(), 1u);
    EXPECT_EQ(Notifications()[0].code, GridNotifyRowAdded);
    EXPECT_EQ(Notifications()[0].source, grid);

    GridLock lock(grid);
    // The reference points into the row array, which adding a row can reallocate, so it is used
    // only while the lock is held.
    const GridRow& row = lock->rows[0];
    EXPECT_STREQ(row.cellTexts[0], "Item0");
    for (int column = 1; column < 6; ++column)
        EXPECT_STREQ(row.cellTexts[column], " ");
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(row.cellFormats[column], 1);
        EXPECT_EQ(row.cellHighlights[column], 0);
    }
    EXPECT_EQ(row.selected, 0);
    EXPECT_EQ(row.color, 0xFFFFFFu);
}

TEST_F(ModelTest, CellPositionsOutsideTheTableAreRefused) {
    Fill(2);
    // The table has rows 0 to 1 and columns 0 to 5. (2, 0) and (0, 6) are one past the end and -1
    // is one before the start, while (0, 0) and (1, 5) are the first and last valid cells. Both
    // setters must agree on every case.
    struct Case {
        int row, column, result;
    } cases[] = {{2, 0, 0}, {0, 6, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 5, 1}, {0, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(GridSetCellText(grid, c.row, c.column, "x"), c.result)
            << c.row << "," << c.column;
        EXPECT_EQ(GridSetCell(c.row, c.column, "x", 1, 0), c.result) << c.row << "," << c.column;
    }
    EXPECT_EQ(GridSetCellText(grid, 0, 1, nullptr), 0);
    // No accepted case writes to (0, 1) or (1, 4), so a text there would come from a refused call
    // that landed in the wrong cell.
    EXPECT_EQ(Cell(0, 1), " ");
    EXPECT_EQ(Cell(1, 4), " ");
}

TEST_F(ModelTest, EmptyTextIsStoredAsOneBlank) {
    Fill(1);
    ASSERT_EQ(GridSetCellText(grid, 0, 0, ""), 1);
    EXPECT_EQ(Cell(0, 0), " ");
}

TEST_F(ModelTest, CellStorageGrowsAndShorterTextsLeaveNothingBehind) {
    Fill(1);
    // The lengths are 12, 17, 13 and 2: first the text outgrows the one before, then it shrinks
    // twice, when a missing terminator would show the tail of the longer text.
    const char* texts[] = {"123456789012", "12345678901234567", "1234567890123", "ab"};
    for (const char* text : texts) {
        ASSERT_EQ(GridSetCellText(grid, 0, 4, text), 1);
        EXPECT_EQ(Cell(0, 4), text);
    }
    std::string longText(5000, 'p');
    ASSERT_EQ(GridSetCellText(grid, 0, 4, longText.c_str()), 1);
    EXPECT_EQ(Cell(0, 4), longText); // nothing is cut
}

TEST_F(ModelTest, SetCellStoresFormatAndHighlight) {
    Fill(1);
    // DT_LEFT is 0 and the highlight is 1, both different from a new row's 1 and 0, so the checks
    // can't pass on the defaults.
    ASSERT_EQ(GridSetCell(0, 2, "left", DT_LEFT, 1), 1);
    GridLock lock(grid);
    EXPECT_STREQ(lock->rows[0].cellTexts[2], "left");
    EXPECT_EQ(lock->rows[0].cellFormats[2], DT_LEFT);
    EXPECT_EQ(lock->rows[0].cellHighlights[2], 1);
}

TEST_F(ModelTest, RowColourOnlyForExistingRows) {
    Fill(2);
    // With two rows, -1 and 2 lie just outside the table. Row 0 staying white shows that -1 was
    // not moved to the nearest row.
    GridSetRowColor(-1, 0x0000FF);
    GridSetRowColor(2, 0x0000FF);
    GridSetRowColor(1, kRowColorError);
    GridLock lock(grid);
    EXPECT_EQ(lock->rows[0].color, 0xFFFFFFu);
    EXPECT_EQ(lock->rows[1].color, kRowColorError);
}

TEST_F(ModelTest, RowsStopAt32000WithoutNotification) {
    Fill(0);
    for (int row = 0; row < kGridMaxRows; ++row)
        ASSERT_EQ(GridAddRow("r"), 1) << row;
    // Each added row has notified the owner, so the list is emptied first and only the refused row
    // could put something into it.
    Notifications().clear();
    EXPECT_EQ(GridAddRow("one too many"), 0);
    EXPECT_TRUE(Notifications().empty());
    int32_t count = 0;
    ASSERT_TRUE(GridRowCount(&count));
    EXPECT_EQ(count, kGridMaxRows);
    // A full table refuses new rows but stays writable up to its last cell.
    EXPECT_EQ(GridSetCell(kGridMaxRows - 1, 5, "last", 1, 0), 1);
    EXPECT_EQ(Cell(kGridMaxRows - 1, 5), "last");
}

TEST_F(ModelTest, ColumnTitlesKeep1023Characters) {
    std::string title(1023, 't');
    // 1023 characters fit whole, 1500 are cut to 1023, and column 6 is one past the last, so that
    // call has no column to change.
    GridSetColumn(3, title.c_str(), 77, DT_CENTER);
    std::string longer(1500, 'u');
    GridSetColumn(4, longer.c_str(), 10, DT_LEFT);
    GridSetColumn(6, "no such column", 10, DT_LEFT);
    GridLock lock(grid);
    EXPECT_EQ(std::string(lock->columns[3].title), title);
    EXPECT_EQ(lock->columns[3].width, 77);
    EXPECT_EQ(lock->columns[3].format, DT_CENTER);
    EXPECT_EQ(std::strlen(lock->columns[4].title), 1023u);
}

TEST_F(ModelTest, HeaderFontWeightChangesOnlyTheHeader) {
    HFONT before;
    {
        GridLock lock(grid);
        // Only the handle's value leaves this block; the lock is released before the weight is
        // changed.
        before = lock->cellFont;
    }
    GridSetHeaderFontWeight(700);
    GridLock lock(grid);
    EXPECT_EQ(lock->headerLogFont.lfWeight, 700);
    EXPECT_EQ(lock->cellLogFont.lfWeight, 400);
    EXPECT_EQ(lock->cellFont, before);
    // Reads the weight back from the live font object, since the stored LOGFONT alone would not
    // show that the font was made again.
    LOGFONTA made = {};
    GetObjectA(lock->headerFont, sizeof(made), &made);
    EXPECT_EQ(made.lfWeight, 700);
}

TEST_F(ModelTest, NothingIsFoundAfterTheCountFellToZero) {
    Fill(1);
    // The count drops from 1 to 0 while the window and its record still exist. From then on every
    // lookup fails, even one that names the right window.
    GridLowerInstanceCount(); // as the progress window's WM_DESTROY does
    EXPECT_EQ(GridInstanceCount(), 0);
    EXPECT_EQ(GridSetCell(0, 4, "late", 1, 0), 0);
    EXPECT_EQ(GridSetCellText(grid, 0, 4, "late"), 0);
    EXPECT_EQ(GridAddRow("late"), 0);
    EXPECT_FALSE(GridRowCount(nullptr));
    GridSetRowColor(0, 0x0000FF);
    GridRefresh(grid);
    GridLowerInstanceCount(); // never below 0
    EXPECT_EQ(GridInstanceCount(), 0);
    // Still linked until the grid's own WM_DESTROY, which reclaims it without counting.
    EXPECT_EQ(GridLinkedRecordCount(), 1);
}

TEST_F(ModelTest, RecordsLeftBehindAreReclaimedByTheNextGrid) {
    Fill(1);
    GridLowerInstanceCount();
    HWND secondParent = MakeParent(300, 200);
    RECT area = {0, 0, 200, 100};
    // Creating a grid while the count is 0 drops the old record first, so one record is linked
    // afterwards and not two.
    ASSERT_EQ(GridCreate(secondParent, area), 1);
    HWND second = GridCurrentWindow();
    EXPECT_EQ(GridInstanceCount(), 1);
    EXPECT_EQ(GridLinkedRecordCount(), 1);
    EXPECT_EQ(GridAddRow("new"), 1);
    // The old window still exists here, but its record is gone, so its handle finds nothing.
    EXPECT_EQ(GridSetCellText(grid, 0, 0, "old"), 0);
    // The old grid's WM_DESTROY finds no record and leaves the new one counted.
    DestroyWindow(parent);
    // The window was destroyed above, so the fixture must not keep its handle.
    parent = nullptr;
    EXPECT_EQ(GridInstanceCount(), 1);
    EXPECT_EQ(GridSetCellText(second, 0, 0, "still here"), 1);
    DestroyWindow(secondParent);
}

// A grid whose thread ended without destroying it (as the progress window's thread does)
// leaves a record of a window that is gone.
DWORD WINAPI GridOnItsOwnThread(void* parentOut) {
    HWND parent = MakeParent(300, 200, true);
    RECT area = {0, 0, 200, 100};
    GridCreate(parent, area);
    *static_cast<HWND*>(parentOut) = parent;
    // Windows belong to the thread that made them, so the parent and its grid disappear when this
    // thread ends.
    return 0;
}

TEST_F(ModelTest, RecordOfAWindowThatIsGoneIsReclaimed) {
    HWND otherParent = nullptr;
    HANDLE thread = CreateThread(nullptr, 0, GridOnItsOwnThread, &otherParent, 0, nullptr);
    // The thread must have ended before the checks: only then is otherParent written and its
    // window gone.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_FALSE(IsWindow(otherParent));
    HWND thirdParent = MakeParent(300, 200);
    RECT area = {0, 0, 200, 100};
    ASSERT_EQ(GridCreate(thirdParent, area), 1);
    EXPECT_EQ(GridLinkedRecordCount(), 2); // the fixture's grid and the new one
    // The count goes from 2 to 1 when the dead window's record is reclaimed, and back to 2 with
    // the new grid. Without the reclaim it would be 3.
    EXPECT_EQ(GridInstanceCount(), 2);
    DestroyWindow(thirdParent);
    EXPECT_EQ(GridInstanceCount(), 1);
}

TEST_F(ModelTest, TwentyInstancesFillTheRegistry) {
    std::vector<HWND> parents;
    // Starts at 1 because the fixture's grid already holds one place; 19 more make 20.
    for (int i = 1; i < kGridMaxInstances; ++i) {
        parents.push_back(MakeParent(200, 100));
        RECT area = {0, 0, 100, 50};
        ASSERT_EQ(GridCreate(parents.back(), area), 1);
    }
    EXPECT_EQ(GridInstanceCount(), 20);
    HWND fullParent = MakeParent(200, 100);
    RECT area = {0, 0, 100, 50};
    EXPECT_EQ(GridCreate(fullParent, area), 1); // the window exists without an instance
    HWND unregistered = GridCurrentWindow();
    EXPECT_TRUE(IsWindow(unregistered));
    EXPECT_EQ(GridInstanceCount(), 20);
    // Calls without a window go to the newest grid. That one has no instance, so they fail instead
    // of reaching one of the 20 registered grids.
    EXPECT_EQ(GridAddRow("x"), 0);
    EXPECT_FALSE(GridRowCount(nullptr));
    EXPECT_EQ(GridSetCell(0, 0, "x", 1, 0), 0);
    GridSetColumn(0, "x", 10, 0);
    GridRefresh(unregistered);
    UpdateWindow(unregistered); // paints nothing of its own, and does not fail
    DestroyWindow(fullParent);
    // Destroying a grid that was never counted must not lower the count.
    EXPECT_EQ(GridInstanceCount(), 20);
    for (HWND p : parents)
        DestroyWindow(p);
    EXPECT_EQ(GridInstanceCount(), 1);
}

TEST(GridPlacementTest, PercentagesAreTruncatedAndRelayoutUsesThem) {
    HWND parent = MakeParent(595, 88);
    RECT window = {};
    GetWindowRect(parent, &window);
    // The percentages below are worked out from the parent's outer size, so the test stops if
    // Windows gave it another one.
    ASSERT_EQ(window.right - window.left, 595);
    ASSERT_EQ(window.bottom - window.top, 88);
    // Left, top, right, bottom: the grid is 975 wide and 35 high, wider than its parent, so a
    // percentage may exceed 100.
    RECT area = {5, 5, 980, 40};
    ASSERT_EQ(GridCreate(parent, area), 1);
    GridPlacement placement = GridCurrentPlacement();
    EXPECT_EQ(placement.parentWindow, parent);
    EXPECT_EQ(placement.gridWindow, GridCurrentWindow());
    EXPECT_EQ(placement.leftPercent, 0);    // 0.84
    EXPECT_EQ(placement.topPercent, 5);     // 5.68
    EXPECT_EQ(placement.widthPercent, 163); // 975 * 100 / 595 = 163.87
    EXPECT_EQ(placement.heightPercent, 39); // 35 * 100 / 88 = 39.77
    // Truncating to percentages and again to pixels loses a little each time: left goes from 5 to
    // 0, top from 5 to 4, width from 975 to 969 and height from 35 to 34.
    GridRelayout();
    RECT grid = {};
    GetWindowRect(placement.gridWindow, &grid);
    // GetWindowRect gives screen coordinates; the two corners are mapped together into the
    // parent's client area.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&grid), 2);
    EXPECT_EQ(grid.left, 0);
    EXPECT_EQ(grid.top, 4);                 // 5 / 100.0 * 88 = 4.4
    EXPECT_EQ(grid.right - grid.left, 969); // 163 / 100.0 * 595 = 969.85
    EXPECT_EQ(grid.bottom - grid.top, 34);  // 39 / 100.0 * 88 = 34.32
    DestroyWindow(parent);
    EXPECT_EQ(GridInstanceCount(), 0);
}

// The class belongs to the executable and outlives the library; a class left behind by an
// earlier copy of the library (another window procedure) is taken over.
TEST(GridClassTest, ClassWithAnotherProcedureIsTakenOver) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // Earlier tests may have left the class registered, and registering the same name again would
    // then fail. The result is ignored because the class may also be absent.
    UnregisterClassA("DATAGRID", instance);
    WNDCLASSEXA stale = {};
    stale.cbSize = sizeof(stale);
    stale.lpfnWndProc = DefWindowProcA;
    stale.hInstance = instance;
    stale.lpszClassName = "DATAGRID";
    ASSERT_NE(RegisterClassExA(&stale), 0);
    HWND parent = MakeParent(300, 200);
    RECT area = {0, 0, 200, 100};
    ASSERT_EQ(GridCreate(parent, area), 1);
    HWND grid = GridCurrentWindow();
    // Reads the procedure from the window itself, which shows that the grid did not inherit
    // DefWindowProcA from the stale class.
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(grid, GWLP_WNDPROC)), GridWindowProc);
    DestroyWindow(parent);
    EXPECT_EQ(GridInstanceCount(), 0); // its own WM_DESTROY reached the grid
}

TEST(GridRefreshTest, NullWindowIsIgnored) {
    // The first two calls return nothing, so coming back from them is the whole check.
    GridRefresh(nullptr);
    GridUpdateScrollBars(nullptr);
    EXPECT_EQ(GridSetCellText(nullptr, 0, 0, "x"), 0);
}

} // namespace
} // namespace gridtest

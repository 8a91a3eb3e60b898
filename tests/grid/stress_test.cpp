// Worker threads write cells, colours and refreshes into one grid while its window's thread
// paints, scrolls, adds rows and finally destroys it. Nothing may crash or hang, and every cell
// ends up with the last text written to it. The run time only bounds the test; no check
// depends on it.

#include "grid_fixture.h"

#include <cstdio>
#include <string>

namespace gridtest {
namespace {

constexpr int kWorkers = 4;
constexpr int kRows = 12; // worker w owns rows w, w + 4, w + 8, as each scale owns its row
constexpr int kColumns = 6;

struct Worker {
    HWND grid = nullptr;
    int index = 0;
    ULONGLONG until = 0;
    std::string last[kRows][kColumns];
    int writes = 0;
    int refused = 0;
};

DWORD WINAPI WorkerLoop(void* argument) {
    Worker& worker = *static_cast<Worker*>(argument);
    char text[64];
    for (int n = 0; GetTickCount64() < worker.until; ++n) {
        for (int row = worker.index; row < kRows; row += kWorkers) {
            int column = (n + row) % kColumns;
            // Lengths go up and down, so storage is both replaced and reused.
            std::snprintf(text, sizeof(text), "%d%%%.*s (%d / %d)", n % 101, n % 13,
                          "xxxxxxxxxxxxx", n, worker.index);
            if (GridSetCell(row, column, text, 1, n % 7 == 0)) {
                worker.last[row][column] = text;
                ++worker.writes;
            } else {
                ++worker.refused;
            }
            if (n % 8 == 0) GridSetRowColor(row, (n % 16) ? kRowColorDone : kRowColorError);
        }
        GridRefresh(worker.grid);
        // Real workers pause after every register. Without a pause the repaints they ask for
        // keep the window's thread busy inside PeekMessage for the whole run, and it would
        // never get to scroll, click or add rows.
        Sleep(10);
    }
    return 0;
}

// Runs the window's side until every worker has ended: messages (including those that the
// workers' repaints send) and a round of scrolling, clicking, keys and resizing.
void RunWindowThread(HANDLE* threads, HWND grid, HWND parent, bool addRows, bool destroy) {
    int round = 0;
    for (;;) {
        MsgWaitForMultipleObjects(kWorkers, threads, FALSE, 5, QS_ALLINPUT);
        // A bounded number: the workers' repaints keep the queue from ever running empty.
        MSG message;
        for (int i = 0; i < 20 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (WaitForMultipleObjects(kWorkers, threads, TRUE, 0) == WAIT_OBJECT_0) break;
        ++round;
        if (destroy && round == 3) {
            DestroyWindow(parent);
            continue;
        }
        if (!IsWindow(grid)) continue;
        SendMessageA(grid, WM_VSCROLL, round % 3 ? SB_LINEDOWN : SB_PAGEUP, 0);
        SendMessageA(grid, WM_HSCROLL, round % 2 ? SB_LINERIGHT : SB_LINELEFT, 0);
        SendMessageA(grid, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30 + round % 400, 40));
        SendMessageA(grid, WM_LBUTTONUP, 0, MAKELPARAM(30 + round % 400, 40));
        SendMessageA(grid, WM_KEYDOWN, round % 2 ? VK_DOWN : VK_UP, 0);
        if (round % 10 == 0) {
            SetWindowPos(grid, nullptr, 0, 0, 500 + round % 100, 150 + round % 120,
                         SWP_NOMOVE | SWP_NOZORDER);
        }
        if (addRows && round % 5 == 0) GridAddRow("added"); // reallocates the row array
        UpdateWindow(grid);
    }
    // However fast the workers were, the window is gone at the end.
    if (destroy && IsWindow(parent)) DestroyWindow(parent);
}

TEST(GridStressTest, WorkersWriteWhileTheWindowPaintsAndIsDestroyed) {
    HWND parent = MakeParent(700, 400);
    RECT area = {5, 5, 605, 305};
    ASSERT_EQ(GridCreate(parent, area), 1);
    HWND grid = GridCurrentWindow();
    const int widths[] = {80, 100, 80, 80, 145, 100};
    for (int column = 0; column < kColumns; ++column) {
        GridSetColumn(column, "Title", widths[column], 1);
    }
    for (int row = 0; row < kRows; ++row)
        ASSERT_EQ(GridAddRow("Item"), 1);
    GridRefresh(grid);

    auto runWorkers = [&](Worker* workers, ULONGLONG milliseconds, bool addRows, bool destroy) {
        HANDLE threads[kWorkers];
        for (int w = 0; w < kWorkers; ++w) {
            workers[w].grid = grid;
            workers[w].index = w;
            workers[w].until = GetTickCount64() + milliseconds;
            threads[w] = CreateThread(nullptr, 0, WorkerLoop, &workers[w], 0, nullptr);
            ASSERT_NE(threads[w], nullptr);
        }
        RunWindowThread(threads, grid, parent, addRows, destroy);
        for (HANDLE thread : threads)
            CloseHandle(thread);
    };

    static Worker first[kWorkers];
    runWorkers(first, 2000, true, false);
    int written = 0;
    for (int w = 0; w < kWorkers; ++w) {
        written += first[w].writes;
        EXPECT_EQ(first[w].refused, 0);
        for (int row = w; row < kRows; row += kWorkers) {
            for (int column = 0; column < kColumns; ++column) {
                if (first[w].last[row][column].empty()) continue;
                GridLock lock(grid);
                ASSERT_TRUE(lock);
                EXPECT_STREQ(lock->rows[row].cellTexts[column], first[w].last[row][column].c_str())
                    << row << "," << column;
            }
        }
    }
    EXPECT_GT(written, kRows * kColumns);
    int32_t rows = 0;
    ASSERT_TRUE(GridRowCount(&rows));
    EXPECT_GT(rows, kRows);

    // The window goes away while the workers still write: their later writes find no grid.
    static Worker second[kWorkers];
    runWorkers(second, 1000, false, true);
    EXPECT_FALSE(IsWindow(grid));
    EXPECT_EQ(GridInstanceCount(), 0);
    EXPECT_EQ(GridLinkedRecordCount(), 0);
    EXPECT_EQ(GridSetCell(0, 0, "late", 1, 0), 0);
}

} // namespace
} // namespace gridtest

// The grid's window procedure: a dispatcher to small handlers for scrolling, hit tests,
// selection, keys, the wheel and column-width drags. Runs on the window's thread, except
// GridUpdateScrollBars, which any thread may call through GridRefresh.

#include "grid/grid_model_win32.h"

#include <cstdlib>

namespace {

constexpr int kBorderReach = 3;     // a border hit lies within 2 pixels of a column's right edge
constexpr int kDragLimitX = 2000;   // client x beyond this (a pointer left of the window reads
                                    // as a large unsigned value) leaves the width alone
constexpr int kHorizontalStep = 10; // pixels per line or page request
// Two pixels leave the border within reach: with borders at 50 and 52, x 53 or 54 still hits the
// narrow column, while 51 goes to its left neighbour.
constexpr int kNegativeWidth = 2;   // width given to a column dragged past its left edge

// Mouse positions arrive as unsigned 16-bit client coordinates.
int ClientX(LPARAM lParam) {
    // A captured pointer 5 pixels left of the window reads as 65531, which OnMouseMove rejects
    // through kDragLimitX.
    return LOWORD(lParam);
}
int ClientY(LPARAM lParam) {
    return HIWORD(lParam);
}

// UpdateWindow returns after WM_PAINT has been handled, so no grid lock may be held by the caller.
// With erase set, the back buffer is cleared before the cells are drawn; otherwise they are drawn
// over the previous frame.
void Repaint(HWND window, BOOL erase) {
    InvalidateRect(window, nullptr, erase);
    UpdateWindow(window);
}

void SetScrollPosition(HWND window, int bar, int position) {
    // An unchanged position is skipped to spare a redraw of the bar.
    if (GetScrollPos(window, bar) != position) SetScrollPos(window, bar, position, TRUE);
}

void GridSelectNextRow(GridInstance& grid) {
    // Needs a selected row: with selectedRow at -1 the next line would index before the array,
    // which OnKeyDown prevents by returning early. The row's flag and selectedRow must move
    // together, since painting takes the fill from the flag and the focus frame from the index. On
    // the last row nothing changes.
    if (grid.selectedRow < grid.rowCount - 1) {
        grid.rows[grid.selectedRow].selected = 0;
        grid.rows[grid.selectedRow + 1].selected = 1;
        ++grid.selectedRow;
    }
}

void GridSelectPreviousRow(GridInstance& grid) {
    // Row 0 and no selection both fail this test, so the index never drops below where it was.
    if (grid.selectedRow > 0) {
        grid.rows[grid.selectedRow].selected = 0;
        grid.rows[grid.selectedRow - 1].selected = 1;
        --grid.selectedRow;
    }
}

void OnCreate(HWND window) {
    {
        GridLock grid(window);
        // A window without a record gets neither a back buffer nor the focus.
        if (!grid) return;
        GridReleaseBackBuffer(*grid);
        GridMakeBackBuffer(*grid);
    }
    SetFocus(window);
}

void OnSize(HWND window) {
    {
        GridLock grid(window);
        if (grid) {
            // The buffer must match the client area, so it is replaced on every size change.
            // Releasing comes first because GridMakeBackBuffer overwrites the handles.
            GridReleaseBackBuffer(*grid);
            GridMakeBackBuffer(*grid);
        }
    }
    GridPaintWindow(window);
}

// Only the back buffer is cleared, so the screen is never blanked between frames.
void OnEraseBackground(HWND window) {
    GridLock grid(window);
    if (!grid || grid->backDC == nullptr) return;
    RECT client = {};
    GetClientRect(window, &client);
    // Cells cover only their own area. Without this fill, old pixels would remain right of the
    // last column and below the last row, for instance after a column is narrowed.
    FillRect(grid->backDC, &client, grid->backgroundBrush);
}

void OnSetCursor(HWND window, LPARAM lParam) {
    bool sizing;
    {
        GridLock grid(window);
        if (!grid) return;
        // overBorder is whatever the latest hit test or drag left; outside the client area the
        // arrow is used regardless.
        sizing = grid->overBorder && LOWORD(lParam) == HTCLIENT;
    }
    SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(sizing ? IDC_SIZEWE : IDC_ARROW)));
}

void OnHorizontalScroll(HWND window, WPARAM wParam) {
    int position = GetScrollPos(window, SB_HORZ);
    switch (LOWORD(wParam)) {
    case SB_LINELEFT:
    case SB_PAGELEFT:
        // The result may leave the range, as 4 - 10 = -6 does; SetScrollPos brings it back to the
        // nearest end.
        position -= kHorizontalStep;
        break;
    case SB_LINERIGHT:
    case SB_PAGERIGHT:
        position += kHorizontalStep;
        break;
    case SB_THUMBTRACK: {
        SCROLLINFO info = {};
        info.cbSize = sizeof(info);
        info.fMask = SIF_ALL;
        GetScrollInfo(window, SB_HORZ, &info);
        // nTrackPos carries the full 32-bit thumb position, where the message itself has room for
        // only 16 bits.
        position = info.nTrackPos;
        break;
    }
    default:
        return;
    }
    SetScrollPos(window, SB_HORZ, position, TRUE);
    Repaint(window, TRUE);
}

void OnVerticalScroll(HWND window, WPARAM wParam) {
    int target;
    {
        GridLock grid(window);
        // Without rows there is no row step to scroll by.
        if (!grid || grid->rowCount == 0) return;
        GridMetrics metrics = GridMeasure(*grid);
        RECT client = {};
        GetClientRect(window, &client);
        if (!GridVerticalTarget(LOWORD(wParam), GetScrollPos(window, SB_VERT), metrics.rowStep,
                                client.bottom, HIWORD(wParam), &target)) {
            return;
        }
    }
    // The lock is gone by now, as changing the bar and repainting may not happen under it.
    // SetScrollPos limits a target that lies outside the range.
    SetScrollPos(window, SB_VERT, target, TRUE);
    Repaint(window, TRUE);
}

// Each wheel message moves one page, whatever its delta; 0 counts as down.
void OnWheel(HWND window, WPARAM wParam) {
    // The cast restores the sign: a delta of -120 arrives as 65416 in the unsigned high word.
    short delta = static_cast<short>(HIWORD(wParam));
    int vpos = GetScrollPos(window, SB_VERT);
    // Going through WM_VSCROLL applies the page rule of GridVerticalTarget. The position in the
    // high word is not used for page requests.
    SendMessageA(window, WM_VSCROLL, MAKEWPARAM(delta > 0 ? SB_PAGEUP : SB_PAGEDOWN, vpos), 0);
}

void OnKeyDown(HWND window, WPARAM key) {
    HWND owner;
    bool intoView = false;
    int pageRequest = -1;
    int vpos = GetScrollPos(window, SB_VERT);
    int hpos = GetScrollPos(window, SB_HORZ);
    int targetV = vpos;
    int targetH = hpos;
    {
        GridLock grid(window);
        // Without a selected row no key has an effect, page keys included.
        if (!grid || grid->selectedRow < 0) return;
        switch (key) {
        case VK_DOWN:
            GridSelectNextRow(*grid);
            intoView = true;
            break;
        case VK_UP:
            GridSelectPreviousRow(*grid);
            intoView = true;
            break;
        case VK_LEFT:
            if (grid->selectedColumn > 0) --grid->selectedColumn;
            intoView = true;
            break;
        case VK_RIGHT:
            if (grid->selectedColumn < grid->columnCount - 1) ++grid->selectedColumn;
            intoView = true;
            break;
        case VK_PRIOR:
            // Page keys scroll but leave the selection where it is. The request is only noted here
            // and sent once the lock is released.
            pageRequest = SB_PAGEUP;
            break;
        case VK_NEXT:
            pageRequest = SB_PAGEDOWN;
            break;
        default:
            break;
        }
        if (intoView) {
            GridMetrics metrics = GridMeasure(*grid);
            RECT client = {};
            GetClientRect(window, &client);
            int column = grid->selectedColumn;
            // Both targets are computed while the record is held and applied afterwards. A
            // position that already shows the cell comes back unchanged, and SetScrollPosition
            // then does nothing.
            targetV = GridRowIntoView(vpos, grid->selectedRow, metrics, client.bottom);
            targetH = GridColumnIntoView(hpos, GridColumnLeft(*grid, column),
                                         grid->columns[column].width, client.right);
        }
        owner = grid->owner;
    }
    if (intoView) {
        SetScrollPosition(window, SB_VERT, targetV);
        SetScrollPosition(window, SB_HORZ, targetH);
    }
    if (pageRequest >= 0) {
        SendMessageA(window, WM_VSCROLL, MAKEWPARAM(pageRequest, vpos), 0);
    }
    GridNotify(owner, window, GridNotifySelectionChanged);
    Repaint(window, TRUE);
}

void OnButtonPressed(HWND window, LPARAM lParam) {
    HWND owner;
    bool selected = false;
    {
        GridLock grid(window);
        if (!grid) return;
        GridMetrics metrics = GridMeasure(*grid);
        int hpos = GetScrollPos(window, SB_HORZ);
        int vpos = GetScrollPos(window, SB_VERT);
        int contentX = ClientX(lParam) + hpos;
        int contentY = ClientY(lParam) + vpos;
        // The order decides what a press means: a column border first, then a header cell, then a
        // data cell. A border lies over header cells, so testing the header first would make
        // resizing impossible.
        if (!grid->resizing) {
            grid->resizing = GridHitColumnBorder(*grid, metrics, contentX, contentY, vpos);
        }
        if (!grid->resizing) {
            grid->headerPressed = GridHitHeaderCell(*grid, metrics, contentX, contentY, vpos);
        }
        // hitColumn is shared by the border and header tests and can be -1, hence the range check
        // before it is used as an index.
        if (grid->headerPressed && grid->hitColumn >= 0 && grid->hitColumn < grid->columnCount) {
            grid->columns[grid->hitColumn].pressed = 1;
        }
        if (!grid->headerPressed) {
            // During a resize GridSelectCellAt returns false at once, so grabbing a border keeps
            // the selection.
            selected = GridSelectCellAt(*grid, metrics, contentX, contentY, hpos, vpos);
        }
        owner = grid->owner;
    }
    if (selected) GridNotify(owner, window, GridNotifySelectionChanged);
    Repaint(window, FALSE);
    SetFocus(window);
    // With the capture, moves and the release keep arriving when the pointer leaves the window
    // during a drag. OnButtonReleased gives it up.
    SetCapture(window);
}

void OnMouseMove(HWND window, WPARAM buttons, LPARAM lParam) {
    GridLock grid(window);
    if (!grid) return;
    int hpos = GetScrollPos(window, SB_HORZ);
    int vpos = GetScrollPos(window, SB_VERT);
    int contentX = ClientX(lParam) + hpos;
    int contentY = ClientY(lParam) + vpos;
    if (buttons != MK_LBUTTON) {
        GridMetrics metrics = GridMeasure(*grid);
        // Hovering also moves hitColumn to the border found. During a drag this test is not run,
        // so hitColumn stays on the column being resized.
        grid->overBorder = GridHitColumnBorder(*grid, metrics, contentX, contentY, vpos);
        return;
    }
    if (!grid->resizing) {
        grid->overBorder = 0;
        return;
    }
    int column = grid->hitColumn;
    if (ClientX(lParam) > kDragLimitX || column < 0 || column >= grid->columnCount) return;
    // The pointer becomes the column's right edge. With columns 50 wide, column 1 starts at 50, so
    // a pointer at client x 120 with hpos 10 gives 130 - 50 = 80. At content x 30 the result is
    // -20 and the column gets kNegativeWidth.
    int width = contentX - GridColumnLeft(*grid, column);
    grid->columns[column].width = width < 0 ? kNegativeWidth : width;
    // The sizing cursor stays while dragging.
    grid->overBorder = 1;
    // The scroll-bar update and the repaint must run without the lock; the record may not be
    // touched through grid after this.
    grid.Release();
    GridUpdateScrollBars(window);
    Repaint(window, TRUE);
}

// The end of a drag or a header press; over the client area the pointer is tested for a border
// again and the capture ends.
void OnButtonReleased(HWND window, LPARAM lParam, bool clientArea) {
    HWND owner;
    bool resized;
    bool headerClicked;
    {
        GridLock grid(window);
        if (!grid) return;
        for (int column = 0; column < grid->columnCount; ++column)
            grid->columns[column].pressed = 0;
        // The states are copied and cleared before the owner is told, so a notification handler
        // that calls back into the grid finds the drag or press already finished.
        resized = grid->resizing != 0;
        grid->resizing = 0;
        headerClicked = grid->headerPressed != 0;
        grid->headerPressed = 0;
        owner = grid->owner;
    }
    if (resized) GridNotify(owner, window, GridNotifyColumnResized);
    if (headerClicked) GridNotify(owner, window, GridNotifyHeaderClicked);
    // WM_NCLBUTTONUP carries screen coordinates, so its position is not used for a hit test.
    if (clientArea) {
        // The record is looked up again because the lock was dropped for the notifications, and it
        // may have been unregistered meanwhile.
        GridLock grid(window);
        if (grid) {
            GridMetrics metrics = GridMeasure(*grid);
            int vpos = GetScrollPos(window, SB_VERT);
            int contentX = ClientX(lParam) + GetScrollPos(window, SB_HORZ);
            int contentY = ClientY(lParam) + vpos;
            grid->overBorder = GridHitColumnBorder(*grid, metrics, contentX, contentY, vpos);
        }
    }
    Repaint(window, FALSE);
    if (clientArea) ReleaseCapture();
}

} // namespace

bool GridHitColumnBorder(GridInstance& grid, const GridMetrics& metrics, int contentX, int contentY,
                         int vpos) {
    // A miss clears overBorder but keeps hitColumn; a hit sets hitColumn and leaves it to the
    // caller to store the result in overBorder or resizing. A border at 50 is hit from x 48 to 52.
    grid.overBorder = 0;
    int right = 0;
    for (int column = 0; column < grid.columnCount; ++column) {
        right += grid.columns[column].width;
        // The header band and the pixel row just below it; the lowest index wins.
        if (std::abs(right - contentX) < kBorderReach && vpos <= contentY &&
            contentY <= vpos + metrics.headerHeight) {
            grid.hitColumn = column;
            return true;
        }
    }
    return false;
}

bool GridHitHeaderCell(GridInstance& grid, const GridMetrics& metrics, int contentX, int contentY,
                       int vpos) {
    // Unlike the border test, a miss here leaves hitColumn at -1.
    grid.hitColumn = -1;
    grid.overBorder = 0;
    POINT point = {contentX, contentY};
    int left = 0;
    for (int column = 0; column < grid.columnCount; ++column) {
        // The header does not scroll vertically, so in content coordinates its band starts at
        // vpos. PtInRect excludes the right and bottom edges: with columns 50 wide, x 50 belongs
        // to column 1.
        RECT cell = {left, vpos, left + grid.columns[column].width, vpos + metrics.headerHeight};
        left += grid.columns[column].width;
        if (PtInRect(&cell, point)) {
            grid.hitColumn = column;
            return true;
        }
    }
    return false;
}

bool GridSelectCellAt(GridInstance& grid, const GridMetrics& metrics, int contentX, int contentY,
                      int hpos, int vpos) {
    if (grid.resizing) return false;
    // The old selection goes before the search, so a click that hits no cell leaves nothing
    // selected and returns false.
    grid.selectedRow = -1;
    grid.selectedColumn = -1;
    for (int row = 0; row < grid.rowCount; ++row)
        grid.rows[row].selected = 0;
    // The cells exactly as painting places them, hidden rows included.
    POINT point = {contentX - hpos, contentY - vpos};
    for (int row = 0; row < grid.rowCount; ++row) {
        for (int column = 0; column < grid.columnCount; ++column) {
            RECT cell = GridCellRect(grid, metrics, row, column, hpos, vpos);
            // Cells overlap by a pixel and the first match wins: with columns 50 wide and no
            // scrolling, x 49 lies in columns 0 and 1 and selects column 0.
            if (PtInRect(&cell, point)) {
                grid.rows[row].selected = 1;
                grid.selectedRow = row;
                grid.selectedColumn = column;
                return true;
            }
        }
    }
    return false;
}

bool GridVerticalTarget(int request, int vpos, int rowStep, int clientHeight, int trackPos,
                        int* target) {
    // Guards the divisions below. When the result is false, target has not been written.
    if (rowStep <= 0) return false;
    // A page is two rows fewer than the client area holds: negative when it holds fewer than
    // two rows.
    int page = (clientHeight / rowStep - 2) * rowStep;
    switch (request) {
    case SB_LINEUP:
        *target = vpos - rowStep;
        return true;
    case SB_LINEDOWN:
        *target = vpos + rowStep;
        return true;
    // With a client height of 200 and a step of 19, a page is (10 - 2) * 19 = 152. Targets are not
    // limited to the range here.
    case SB_PAGEUP:
        *target = vpos - page;
        return true;
    case SB_PAGEDOWN:
        *target = vpos + page;
        return true;
    // The thumb snaps to whole rows: track position 50 with step 19 becomes 38.
    case SB_THUMBTRACK:
        *target = trackPos / rowStep * rowStep;
        return true;
    default:
        return false;
    }
}

int GridRowIntoView(int vpos, int row, const GridMetrics& metrics, int clientHeight) {
    // This is the scroll position that puts the row directly under the header; bottom is the row's
    // lower edge in content coordinates. With H = 20, R = 20, step 19 and height 200, row 12 has
    // bottom 267, so vpos 0 becomes 67, while row 3 seen from vpos 100 becomes 57.
    int top = metrics.rowStep * row;
    int bottom = (metrics.headerHeight - 1) + metrics.rowStep * row + metrics.rowHeight;
    if (vpos > top) return top;
    if (vpos + clientHeight < bottom) return bottom - clientHeight;
    return vpos;
}

int GridColumnIntoView(int hpos, int left, int width, int clientWidth) {
    if (hpos > left) return left;
    // A column from 250 to 300 in a client width of 240 moves hpos from 0 to 60, which lines up
    // the right edges.
    if (hpos + clientWidth < left + width) return left + width - clientWidth;
    return hpos;
}

void GridUpdateScrollBars(HWND window) {
    RECT client = {};
    int totalWidth;
    int rowCount;
    GridMetrics metrics;
    {
        GridLock grid(window);
        if (!grid) return;
        GetClientRect(window, &client);
        totalWidth = GridTotalWidth(*grid);
        rowCount = grid->rowCount;
        // Sizes are copied out so that the bars can be changed after the lock is released.
        metrics = GridMeasure(*grid);
    }
    // Range and page only: the position stays what the scroll bar holds (the system keeps it in
    // range), so a refresh from a worker never puts back a position the user has just left.
    // Showing or hiding a bar can send WM_SIZE to the window's thread, which paints: no lock.
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE;
    if (client.right >= totalWidth) {
        ShowScrollBar(window, SB_HORZ, FALSE);
    } else {
        info.nMax = totalWidth;
        // The highest reachable position is nMax - nPage + 1. A total width of 300 in a client
        // width of 240 gives 300 - 241 + 1 = 60, just enough to show the last column's right edge.
        info.nPage = client.right + 1;
        SetScrollInfo(window, SB_HORZ, &info, TRUE);
        ShowScrollBar(window, SB_HORZ, TRUE);
    }
    // This equals the lower edge of the last row as GridCellRect places it: 20 rows with step 19
    // and H = 20 end at 400.
    int contentHeight = metrics.rowStep * rowCount + metrics.headerHeight;
    if (rowCount == 0 || client.bottom >= contentHeight) {
        ShowScrollBar(window, SB_VERT, FALSE);
    } else {
        info.nMax = contentHeight;
        info.nPage = client.bottom + 1;
        SetScrollInfo(window, SB_VERT, &info, TRUE);
        ShowScrollBar(window, SB_VERT, TRUE);
    }
}

LRESULT CALLBACK GridWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        OnCreate(window);
        return 0;
    case WM_DESTROY:
        // From here on GridLock finds no record for this window, and handlers for later messages
        // return or skip their grid work.
        GridUnregisterInstance(window);
        return 0;
    case WM_SIZE:
        OnSize(window);
        return 0;
    case WM_PAINT:
        GridPaintWindow(window);
        return 0;
    case WM_ERASEBKGND:
        OnEraseBackground(window);
        return 0;
    case WM_SETCURSOR:
        OnSetCursor(window, lParam);
        return 0;
    case WM_NCLBUTTONUP:
        OnButtonReleased(window, lParam, false);
        return 0;
    case WM_KEYDOWN:
        OnKeyDown(window, wParam);
        return 0;
    case WM_HSCROLL:
        OnHorizontalScroll(window, wParam);
        return 0;
    case WM_VSCROLL:
        // Also reached through OnWheel and the page keys, which send this message themselves.
        OnVerticalScroll(window, wParam);
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(window, wParam, lParam);
        return 0;
    case WM_LBUTTONDOWN:
        OnButtonPressed(window, lParam);
        return 0;
    case WM_LBUTTONUP:
        OnButtonReleased(window, lParam, true);
        return 0;
    case WM_MOUSEWHEEL:
        OnWheel(window, wParam);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// The grid's geometry and its drawing: everything goes into a back buffer the size of the
// client area, which reaches the screen in one BitBlt per paint.

#include "grid/grid_model_win32.h"

#include <algorithm>
#include <cstring>

namespace {

const COLORREF kTextBlack = 0x000000;
// COLORREF keeps blue in its high byte, so this value is red 220, green 230, blue 250.
const COLORREF kSelectionFill = 0xFAE6DC; // light blue
const COLORREF kSelectionText = 0x828282; // grey 130
const COLORREF kHighlightFill = 0xDCDCDC; // grey 220

// Text height of one line plus the font's internal leading, as header and rows are sized.
int LineHeight(HDC dc, HFONT font, const char* text) {
    // The font must be in the DC before either call, since both measure whatever font is selected.
    // A text extent of 16 with a leading of 3 gives a line of 19.
    HGDIOBJ previous = SelectObject(dc, font);
    SIZE extent = {};
    GetTextExtentPointA(dc, text, static_cast<int>(std::strlen(text)), &extent);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, previous);
    return extent.cy + metrics.tmInternalLeading;
}

// One line, 5-pixel margins, cut at a word with an ellipsis when it does not fit.
void DrawCellText(HDC dc, char* text, int format, RECT area) {
    DRAWTEXTPARAMS params = {};
    params.cbSize = sizeof(params);
    params.iLeftMargin = 5;
    params.iRightMargin = 5;
    // DT_VCENTER takes effect only together with DT_SINGLELINE. The rectangle came in by value, so
    // the caller's cell is unaffected if the call changes it.
    DrawTextExA(dc, text, -1, &area, format | DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS,
                &params);
}

void DrawCell(GridInstance& grid, const GridRow& row, int column, RECT cell) {
    HDC dc = grid.backDC;
    COLORREF fill = row.color;
    // Selection wins over a highlight, and a highlight wins over the row colour.
    if (row.selected) {
        fill = kSelectionFill;
    } else if (row.cellHighlights[column]) {
        fill = kHighlightFill;
    }
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ previous = SelectObject(dc, brush);
    // Rectangle fills with the brush and outlines with the pen already in the DC, which
    // GridPaintCells has set to gridPen.
    Rectangle(dc, cell.left, cell.top, cell.right, cell.bottom);
    // The brush has to leave the DC before it can be deleted.
    SelectObject(dc, previous);
    DeleteObject(brush);
    if (row.selected) SetTextColor(dc, kSelectionText);
    DrawCellText(dc, row.cellTexts[column], row.cellFormats[column], cell);
    if (row.selected) SetTextColor(dc, kTextBlack);
}

} // namespace

// The caller holds the instance's lock, because titles, fonts and row 0 are read here. Without
// columns the metrics stay 0, which also protects the read of cellTexts[0] below.
GridMetrics GridMeasure(const GridInstance& grid) {
    GridMetrics metrics;
    if (grid.columnCount <= 0) return metrics;
    HDC dc = GetDC(grid.window);
    metrics.headerHeight = LineHeight(dc, grid.headerFont, grid.columns[0].title);
    if (grid.rowCount > 0) {
        metrics.rowHeight = LineHeight(dc, grid.cellFont, grid.rows[0].cellTexts[0]);
        // Neighbouring rows share one border line, so the step is a pixel less than the height:
        // rows 20 high start 19 apart.
        metrics.rowStep = metrics.rowHeight - 1;
        metrics.hasRows = true;
    }
    ReleaseDC(grid.window, dc);
    return metrics;
}

int GridColumnLeft(const GridInstance& grid, int column) {
    int left = 0;
    // The second bound lets column equal columnCount, which is how GridTotalWidth gets the sum of
    // all widths.
    for (int i = 0; i < column && i < grid.columnCount; ++i)
        left += grid.columns[i].width;
    return left;
}

int GridTotalWidth(const GridInstance& grid) {
    return GridColumnLeft(grid, grid.columnCount);
}

GridRowSpan GridVisibleRows(int vpos, int rowStep, int rowCount, int clientHeight) {
    if (rowStep <= 0 || rowCount <= 0) return {0, 0};
    int first = vpos / rowStep;
    // A row partly hidden above is drawn too.
    if (vpos % rowStep != 0 && first > 0) --first;
    // The header is not subtracted, so the span may reach past the last visible row; GridCellShows
    // drops the excess. With vpos 50, step 19, height 200 and 100 rows, first goes from 2 to 1 and
    // end is 250 / 19 = 13.
    int end = std::min(rowCount, (clientHeight + vpos) / rowStep);
    return {first, end};
}

bool GridCellShows(int top, int bottom, int headerHeight, int clientBottom) {
    // The cases are a cell wholly between header and bottom edge, one cut by the bottom edge, and
    // one cut by the header. With H = 20, a cell from 10 to 30 shows, but one from 0 to 19 does
    // not.
    return (top >= headerHeight - 1 && bottom <= clientBottom) ||
           (top < clientBottom && clientBottom < bottom) ||
           (top < headerHeight - 1 && headerHeight - 1 < bottom);
}

RECT GridCellRect(const GridInstance& grid, const GridMetrics& metrics, int row, int column,
                  int hpos, int vpos) {
    RECT cell;
    // With H = 20, R = 20 and no scrolling, row 0 spans 19 to 39 and row 1 spans 38 to 58. Two
    // columns of width 50 span -1 to 50 and 49 to 100, so adjacent cells draw their common line on
    // the same pixel.
    cell.top = (metrics.headerHeight - 1) + row * metrics.rowStep - vpos;
    cell.bottom = cell.top + metrics.rowHeight;
    cell.left = -1 - hpos + GridColumnLeft(grid, column);
    cell.right = cell.left + grid.columns[column].width + 1;
    return cell;
}

void GridMakeBackBuffer(GridInstance& grid) {
    HDC windowDC = GetDC(grid.window);
    RECT client = {};
    GetClientRect(grid.window, &client);
    // The bitmap is made from the window's DC because a new memory DC holds a monochrome bitmap,
    // and one compatible with that would have no colours. The old handles are overwritten, so
    // GridReleaseBackBuffer has to run first.
    grid.backBitmap = CreateCompatibleBitmap(windowDC, client.right, client.bottom);
    grid.backDC = CreateCompatibleDC(windowDC);
    grid.savedBitmap = static_cast<HBITMAP>(SelectObject(grid.backDC, grid.backBitmap));
    ReleaseDC(grid.window, windowDC);
}

void GridReleaseBackBuffer(GridInstance& grid) {
    if (grid.backDC != nullptr) {
        // A bitmap cannot be deleted while selected, so the DC's original one goes back first. The
        // nulls set below make a repeated call harmless.
        SelectObject(grid.backDC, grid.savedBitmap);
        DeleteDC(grid.backDC);
    }
    if (grid.backBitmap != nullptr) DeleteObject(grid.backBitmap);
    grid.backDC = nullptr;
    grid.backBitmap = nullptr;
    grid.savedBitmap = nullptr;
}

void GridPaintCells(GridInstance& grid, int hpos, int vpos) {
    HDC dc = grid.backDC;
    RECT client = {};
    GetClientRect(grid.window, &client);
    GridMetrics metrics = GridMeasure(grid);
    HGDIOBJ previousFont = SelectObject(dc, grid.cellFont);
    HGDIOBJ previousPen = SelectObject(dc, grid.gridPen);
    COLORREF previousText = SetTextColor(dc, kTextBlack);
    SetBkMode(dc, TRANSPARENT);
    GridRowSpan span = GridVisibleRows(vpos, metrics.rowStep, grid.rowCount, client.bottom);
    for (int row = span.first; row < span.end; ++row) {
        for (int column = 0; column < grid.columnCount; ++column) {
            RECT cell = GridCellRect(grid, metrics, row, column, hpos, vpos);
            if (!GridCellShows(cell.top, cell.bottom, metrics.headerHeight, client.bottom)) {
                continue;
            }
            DrawCell(grid, grid.rows[row], column, cell);
            if (row == grid.selectedRow && column == grid.selectedColumn) {
                // The inset keeps the focus frame off the shared border lines, which the next
                // cells draw again. DrawFocusRect inverts pixels, so it needs the freshly filled
                // cell beneath it.
                RECT focus = {cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
                DrawFocusRect(dc, &focus);
            }
        }
    }
    // The back DC outlives this paint, so the objects and modes it had are put back.
    SelectObject(dc, previousPen);
    SelectObject(dc, previousFont);
    SetTextColor(dc, previousText);
    SetBkMode(dc, OPAQUE);
}

void GridPaintHeader(GridInstance& grid, int hpos) {
    HDC dc = grid.backDC;
    HGDIOBJ previousFont = SelectObject(dc, grid.headerFont);
    COLORREF previousText = SetTextColor(dc, kTextBlack);
    SetBkMode(dc, TRANSPARENT);
    GridMetrics metrics = GridMeasure(grid);
    // Only hpos shifts the header; it stays at the top and, drawn after the cells, covers rows
    // that slide under it.
    int x = -hpos;
    for (int column = 0; column < grid.columnCount; ++column) {
        GridColumn& entry = grid.columns[column];
        RECT cell = {x, 0, x + entry.width, metrics.headerHeight};
        x += entry.width;
        UINT state = DFCS_BUTTONPUSH | (entry.pressed ? DFCS_FLAT : 0);
        DrawFrameControl(dc, &cell, DFC_BUTTON, state);
        DrawCellText(dc, entry.title, entry.format, cell);
    }
    SelectObject(dc, previousFont);
    SetTextColor(dc, previousText);
    SetBkMode(dc, OPAQUE);
}

void GridPaintWindow(HWND window) {
    PAINTSTRUCT paint;
    // BeginPaint sends WM_ERASEBKGND when an erase is pending, and that handler clears the back
    // buffer, so this must precede the drawing. It runs even without an instance, as otherwise the
    // region would stay invalid and WM_PAINT would keep coming.
    HDC screen = BeginPaint(window, &paint);
    {
        GridLock grid(window);
        // Without a back buffer there is nothing to draw into, and nothing to copy.
        if (grid && grid->backDC != nullptr) {
            int hpos = GetScrollPos(window, SB_HORZ);
            int vpos = GetScrollPos(window, SB_VERT);
            GridPaintCells(*grid, hpos, vpos);
            GridPaintHeader(*grid, hpos);
            RECT client = {};
            GetClientRect(window, &client);
            BitBlt(screen, 0, 0, client.right, client.bottom, grid->backDC, 0, 0, SRCCOPY);
        }
    }
    EndPaint(window, &paint);
}

// Inside the grid: its records, the registry of instances, the lock that keeps the window's
// thread and the workers apart, and the geometry that painting, scrolling and hit tests share.
#pragma once

#include "grid/grid_win32.h"

struct GridColumn {
    char title[kGridTitleSize];
    int32_t width;
    int32_t format; // DT_LEFT (0) or DT_CENTER (1)
    uint8_t pressed;
};

struct GridRow {
    char** cellTexts;        // columnCount heap texts, never empty
    int32_t* cellFormats;    // DrawTextExA alignment of each cell
    uint8_t selected;        // the row holds the selection
    uint8_t* cellHighlights; // a highlighted cell is filled grey instead of the row colour
    uint32_t color;          // COLORREF of the row's cells
};

struct GridInstance {
    HWND window;
    HWND owner;
    GridColumn* columns;
    GridRow* rows;
    int32_t columnCount;
    int32_t rowCount;
    int32_t hitColumn;
    int32_t selectedColumn;
    int32_t selectedRow;
    int32_t overBorder;
    int32_t resizing;
    int32_t headerPressed;
    HFONT headerFont;
    HFONT cellFont;
    LOGFONTA headerLogFont;
    LOGFONTA cellLogFont;
    HBRUSH backgroundBrush;
    HPEN gridPen;
    HBITMAP backBitmap;
    HDC backDC;
    HBITMAP savedBitmap;
    GridInstance* next;
    // Held by whoever reads or writes the fields above once the record is registered.
    CRITICAL_SECTION lock;
};

// Finds the instance of a window and holds its lock until destroyed or Release(). The
// registry lock is taken first and let go as soon as the instance is held, so a record cannot
// be unregistered while someone holds it. Never keep one across a call that waits for the
// window's thread (repaints, scroll-bar changes, notifications to the owner).
class GridLock {
  public:
    explicit GridLock(HWND window);
    ~GridLock() { Release(); }
    GridLock(const GridLock&) = delete;
    GridLock& operator=(const GridLock&) = delete;
    void Release();
    explicit operator bool() const { return instance_ != nullptr; }
    GridInstance* operator->() const { return instance_; }
    GridInstance& operator*() const { return *instance_; }

  private:
    GridInstance* instance_ = nullptr;
};

// --- registry (grid_model_win32.cpp) --------------------------------------------------------

// Reclaims what is stale, then appends a new record for window unless 20 are registered.
// Returns whether a record was made.
bool GridRegisterInstance(HWND window, HWND owner);
// The grid's WM_DESTROY: unlinks and releases the window's record. The count is lowered only
// while it is positive; a record that the progress window already discounted is just reclaimed.
void GridUnregisterInstance(HWND window);
// Number of records still linked, counted or not (for tests of the reclaiming).
int GridLinkedRecordCount();

// Sends a WM_COMMAND notification to owner; call without any grid lock held.
void GridNotify(HWND owner, HWND window, GridNotification code);

// --- geometry and painting (grid_paint_win32.cpp) --------------------------------------------

// H, R and S (= R - 1) as measured with the instance's fonts; R and S are 0 without rows.
struct GridMetrics {
    int headerHeight = 0;
    int rowHeight = 0;
    int rowStep = 0;
    bool hasRows = false;
};

// Measures with a fresh device context of the grid window: H from column 0's title in the
// header font, R from the first cell of row 0 in the cell font (text height plus leading).
GridMetrics GridMeasure(const GridInstance& grid);
// Left edge of a column in content x: the sum of the widths before it.
int GridColumnLeft(const GridInstance& grid, int column);
int GridTotalWidth(const GridInstance& grid);

// Rows that a paint visits: first .. end - 1.
struct GridRowSpan {
    int first;
    int end;
};
GridRowSpan GridVisibleRows(int vpos, int rowStep, int rowCount, int clientHeight);
// Whether a cell from client y top to bottom shows under a header of height H.
bool GridCellShows(int top, int bottom, int headerHeight, int clientBottom);
// A data cell in client coordinates: one pixel left of its header cell and one pixel wider,
// rows overlapping by one pixel.
RECT GridCellRect(const GridInstance& grid, const GridMetrics& metrics, int row, int column,
                  int hpos, int vpos);

// The back buffer: a bitmap the size of the client area selected into a memory DC.
void GridMakeBackBuffer(GridInstance& grid);
void GridReleaseBackBuffer(GridInstance& grid);
// Draws rows and header into the back buffer.
void GridPaintCells(GridInstance& grid, int hpos, int vpos);
void GridPaintHeader(GridInstance& grid, int hpos);
// WM_PAINT (and WM_SIZE): back buffer to the screen in one block.
void GridPaintWindow(HWND window);

// --- input (grid_window_win32.cpp) -----------------------------------------------------------

// Hit tests in content coordinates (client + scroll position).
bool GridHitColumnBorder(GridInstance& grid, const GridMetrics& metrics, int contentX, int contentY,
                         int vpos);
bool GridHitHeaderCell(GridInstance& grid, const GridMetrics& metrics, int contentX, int contentY,
                       int vpos);
bool GridSelectCellAt(GridInstance& grid, const GridMetrics& metrics, int contentX, int contentY,
                      int hpos, int vpos);

// Scroll rules. A request that does not move gives false.
bool GridVerticalTarget(int request, int vpos, int rowStep, int clientHeight, int trackPos,
                        int* target);
int GridRowIntoView(int vpos, int row, const GridMetrics& metrics, int clientHeight);
int GridColumnIntoView(int hpos, int left, int width, int clientWidth);

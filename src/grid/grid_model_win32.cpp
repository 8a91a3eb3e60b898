// The grid's table and its registry: creation, rows, cells, colours and the notifications.

#include "grid/grid_model_win32.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kGridClassName[] = "DATAGRID";
const uint32_t kGridPenColor = 0xD2D2D2;
constexpr int kBlankFormat = DT_CENTER;

// Guards gridInstances, gridInstanceCount and gridPlacement. Always taken before an
// instance's lock, never while holding one.
struct RegistryLock {
    CRITICAL_SECTION section;
    RegistryLock() { InitializeCriticalSection(&section); }
    ~RegistryLock() { DeleteCriticalSection(&section); }
};

CRITICAL_SECTION& Registry() {
    static RegistryLock lock;
    return lock.section;
}

class RegistryGuard {
  public:
    RegistryGuard() { EnterCriticalSection(&Registry()); }
    ~RegistryGuard() { LeaveCriticalSection(&Registry()); }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
};

GridInstance* gridInstances = nullptr;
int32_t gridInstanceCount = 0;
GridPlacement gridPlacement;

// Under the registry lock.
GridInstance* FindInstance(HWND window) {
    if (gridInstanceCount <= 0) return nullptr;
    for (GridInstance* grid = gridInstances; grid != nullptr; grid = grid->next) {
        if (grid->window == window) return grid;
    }
    return nullptr;
}

void ReleaseRow(GridRow& row, int columnCount) {
    if (row.cellTexts != nullptr) {
        for (int column = 0; column < columnCount; ++column)
            std::free(row.cellTexts[column]);
    }
    std::free(row.cellTexts);
    std::free(row.cellFormats);
    std::free(row.cellHighlights);
}

// The record must be unlinked and nobody may hold it.
void ReleaseInstance(GridInstance* grid) {
    for (int row = 0; row < grid->rowCount; ++row)
        ReleaseRow(grid->rows[row], grid->columnCount);
    std::free(grid->rows);
    delete[] grid->columns;
    if (grid->headerFont != nullptr) DeleteObject(grid->headerFont);
    if (grid->cellFont != nullptr) DeleteObject(grid->cellFont);
    if (grid->backgroundBrush != nullptr) DeleteObject(grid->backgroundBrush);
    if (grid->gridPen != nullptr) DeleteObject(grid->gridPen);
    GridReleaseBackBuffer(*grid);
    DeleteCriticalSection(&grid->lock);
    delete grid;
}

// Under the registry lock: takes the record out of the list and waits until no other thread
// holds it. It can then be released without the registry lock.
void Unlink(GridInstance* grid, GridInstance* previous) {
    if (previous == nullptr) {
        gridInstances = grid->next;
    } else {
        previous->next = grid->next;
    }
    grid->next = nullptr;
    EnterCriticalSection(&grid->lock);
    LeaveCriticalSection(&grid->lock);
}

// Records that no lookup can reach any more: those of windows that are gone (a window whose
// thread ended is destroyed without a WM_DESTROY of its own), one whose handle the new window
// now has, and every record while the count is down to 0. Returns them as a list to release
// after the registry lock.
GridInstance* UnlinkStale(HWND newWindow) {
    GridInstance* stale = nullptr;
    GridInstance* previous = nullptr;
    GridInstance* grid = gridInstances;
    while (grid != nullptr) {
        GridInstance* next = grid->next;
        if (gridInstanceCount <= 0 || grid->window == newWindow || !IsWindow(grid->window)) {
            Unlink(grid, previous);
            grid->next = stale;
            stale = grid;
        } else {
            previous = grid;
        }
        grid = next;
    }
    return stale;
}

void ReleaseList(GridInstance* list) {
    while (list != nullptr) {
        GridInstance* next = list->next;
        ReleaseInstance(list);
        list = next;
    }
}

// x * 100.0 / whole (or x / 100.0 * whole), truncated toward zero; 0 where the parent has no
// extent, so that a zero-sized parent never gives an undefined conversion.
int32_t TruncateToInt(double value) {
    if (!std::isfinite(value) || value >= 2147483647.0 || value <= -2147483648.0) return 0;
    return static_cast<int32_t>(value);
}

bool RegisterGridClass() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = GridWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = kGridClassName;
    if (RegisterClassExA(&windowClass) != 0) return true;
    if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    // The class belongs to the executable, so it outlives this library. After the library was
    // unloaded and loaded again elsewhere the existing class would call into freed code; take
    // it over while no window of it is left.
    WNDCLASSEXA existing = {};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExA(instance, kGridClassName, &existing) &&
        existing.lpfnWndProc != GridWindowProc && UnregisterClassA(kGridClassName, instance)) {
        return RegisterClassExA(&windowClass) != 0;
    }
    return true;
}

// A new record with the values registration gives, its drawing objects and six blank columns.
GridInstance* MakeInstance(HWND window, HWND owner) {
    GridInstance* grid = new (std::nothrow) GridInstance();
    if (grid == nullptr) return nullptr;
    grid->columns = new (std::nothrow) GridColumn[kGridColumnCount]();
    if (grid->columns == nullptr) {
        delete grid;
        return nullptr;
    }
    InitializeCriticalSection(&grid->lock);
    grid->window = window;
    grid->owner = owner;
    grid->hitColumn = -1;
    grid->selectedColumn = -1;
    grid->selectedRow = -1;

    HDC parentDC = GetDC(owner);
    int pixelsPerInch = GetDeviceCaps(parentDC, LOGPIXELSY);
    ReleaseDC(owner, parentDC);
    LOGFONTA font = {};
    font.lfWeight = FW_NORMAL;
    std::snprintf(font.lfFaceName, sizeof(font.lfFaceName), "%s", "Arial");
    font.lfHeight = -MulDiv(10, pixelsPerInch, 72);
    grid->headerLogFont = font;
    grid->headerFont = CreateFontIndirectA(&font);
    font.lfHeight = -MulDiv(9, pixelsPerInch, 72);
    grid->cellLogFont = font;
    grid->cellFont = CreateFontIndirectA(&font);
    grid->backgroundBrush = CreateSolidBrush(kGridWhite);
    grid->gridPen = CreatePen(PS_SOLID, 1, kGridPenColor);

    grid->columnCount = kGridColumnCount;
    for (int column = 0; column < kGridColumnCount; ++column) {
        std::snprintf(grid->columns[column].title, kGridTitleSize, "%s", " ");
        grid->columns[column].width = 50;
        grid->columns[column].format = DT_LEFT;
    }
    // Made here as well as on every WM_SIZE, so that a grid whose size never changes after its
    // creation still paints.
    GridMakeBackBuffer(*grid);
    return grid;
}

char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Stores text in a cell: storage is replaced only by longer storage.
bool StoreCellText(char*& cell, const char* text) {
    size_t length = std::strlen(text);
    if (length == 0) {
        text = " ";
        length = 1;
    }
    if (length > std::strlen(cell)) {
        char* longer = CopyText(text, length);
        if (longer == nullptr) return false;
        std::free(cell);
        cell = longer;
    } else {
        std::memcpy(cell, text, length + 1);
    }
    return true;
}

// A row of blank centred cells; false when memory ran out (nothing is kept then).
bool MakeRow(GridRow& row, int columnCount) {
    row = GridRow();
    row.cellTexts = static_cast<char**>(std::calloc(columnCount, sizeof(char*)));
    row.cellFormats = static_cast<int32_t*>(std::calloc(columnCount, sizeof(int32_t)));
    row.cellHighlights = static_cast<uint8_t*>(std::calloc(columnCount, sizeof(uint8_t)));
    bool made = row.cellTexts != nullptr && row.cellFormats != nullptr && row.cellHighlights;
    for (int column = 0; made && column < columnCount; ++column) {
        row.cellTexts[column] = CopyText(" ", 1);
        row.cellFormats[column] = kBlankFormat;
        made = row.cellTexts[column] != nullptr;
    }
    if (!made) ReleaseRow(row, columnCount);
    row.color = kGridWhite;
    return made;
}

} // namespace

GridLock::GridLock(HWND window) {
    RegistryGuard registry;
    instance_ = FindInstance(window);
    if (instance_ != nullptr) EnterCriticalSection(&instance_->lock);
}

void GridLock::Release() {
    if (instance_ != nullptr) LeaveCriticalSection(&instance_->lock);
    instance_ = nullptr;
}

bool GridRegisterInstance(HWND window, HWND owner) {
    GridInstance* stale = nullptr;
    {
        RegistryGuard registry;
        stale = UnlinkStale(window);
        // The count never exceeds the records that are left.
        int32_t linked = 0;
        for (GridInstance* grid = gridInstances; grid != nullptr; grid = grid->next)
            ++linked;
        if (gridInstanceCount > linked) gridInstanceCount = linked;
        if (gridInstanceCount < 0) gridInstanceCount = 0;
    }
    ReleaseList(stale);
    {
        RegistryGuard registry;
        if (gridInstanceCount >= kGridMaxInstances) return false;
    }
    // Built outside the registry lock: it takes device contexts of the windows.
    GridInstance* grid = MakeInstance(window, owner);
    if (grid == nullptr) return false;
    {
        RegistryGuard registry;
        if (gridInstanceCount < kGridMaxInstances) {
            GridInstance** tail = &gridInstances;
            while (*tail != nullptr)
                tail = &(*tail)->next;
            *tail = grid;
            ++gridInstanceCount;
            return true;
        }
    }
    ReleaseInstance(grid);
    return false;
}

void GridUnregisterInstance(HWND window) {
    GridInstance* found = nullptr;
    {
        RegistryGuard registry;
        GridInstance* previous = nullptr;
        for (GridInstance* grid = gridInstances; grid != nullptr; grid = grid->next) {
            if (grid->window == window) {
                found = grid;
                break;
            }
            previous = grid;
        }
        if (found == nullptr) return;
        Unlink(found, previous);
        if (gridInstanceCount > 0) --gridInstanceCount;
    }
    ReleaseInstance(found);
}

int GridLinkedRecordCount() {
    RegistryGuard registry;
    int count = 0;
    for (GridInstance* grid = gridInstances; grid != nullptr; grid = grid->next)
        ++count;
    return count;
}

int32_t GridInstanceCount() {
    RegistryGuard registry;
    return gridInstanceCount;
}

void GridLowerInstanceCount() {
    RegistryGuard registry;
    // Not below 0: a job whose grid was never registered must not leave the next job's grid
    // uncounted and so invisible.
    if (gridInstanceCount > 0) --gridInstanceCount;
}

GridPlacement GridCurrentPlacement() {
    RegistryGuard registry;
    return gridPlacement;
}

HWND__* GridCurrentWindow() {
    RegistryGuard registry;
    return gridPlacement.gridWindow;
}

void GridNotify(HWND owner, HWND window, GridNotification code) {
    SendMessageA(owner, WM_COMMAND, MAKEWPARAM(0, code), reinterpret_cast<LPARAM>(window));
}

int32_t GridCreate(HWND parent, const RECT& area) {
    RECT parentRect = {};
    GetWindowRect(parent, &parentRect);
    double parentWidth = parentRect.right - parentRect.left;
    double parentHeight = parentRect.bottom - parentRect.top;
    {
        RegistryGuard registry;
        gridPlacement.parentWindow = parent;
        gridPlacement.leftPercent = TruncateToInt(area.left * 100.0 / parentWidth);
        gridPlacement.topPercent = TruncateToInt(area.top * 100.0 / parentHeight);
        gridPlacement.widthPercent = TruncateToInt((area.right - area.left) * 100.0 / parentWidth);
        gridPlacement.heightPercent =
            TruncateToInt((area.bottom - area.top) * 100.0 / parentHeight);
    }
    if (!RegisterGridClass()) return 0;

    HWND window =
        CreateWindowExA(WS_EX_CLIENTEDGE, kGridClassName, "",
                        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_VSCROLL | WS_HSCROLL,
                        area.left, area.top, area.right - area.left, area.bottom - area.top, parent,
                        nullptr, GetModuleHandleA(nullptr), nullptr);
    {
        RegistryGuard registry;
        gridPlacement.gridWindow = window;
    }
    // May send WM_SIZE, which paints: no lock held.
    ShowScrollBar(window, SB_BOTH, FALSE);
    if (window == nullptr) return 0;
    GridRegisterInstance(window, parent);
    return 1;
}

void GridSetColumn(int column, const char* title, int width, int format) {
    GridLock grid(GridCurrentWindow());
    if (!grid || title == nullptr || column < 0 || column >= grid->columnCount) return;
    GridColumn& entry = grid->columns[column];
    std::snprintf(entry.title, sizeof(entry.title), "%s", title);
    entry.width = width;
    entry.format = format;
    entry.pressed = 0;
}

void GridSetHeaderFontWeight(int weight) {
    GridLock grid(GridCurrentWindow());
    if (!grid) return;
    LOGFONTA font = grid->headerLogFont;
    font.lfWeight = weight;
    grid->headerLogFont = font;
    if (grid->headerFont != nullptr) DeleteObject(grid->headerFont);
    grid->headerFont = CreateFontIndirectA(&font);
}

int32_t GridAddRow(const char* firstText) {
    HWND owner = nullptr;
    HWND window = nullptr;
    {
        GridLock grid(GridCurrentWindow());
        if (!grid || grid->rowCount >= kGridMaxRows) return 0;
        // One entry more each time: rows are added only while the window is filled, one per
        // scale.
        GridRow* rows = static_cast<GridRow*>(
            std::realloc(grid->rows, (static_cast<size_t>(grid->rowCount) + 1) * sizeof(GridRow)));
        if (rows == nullptr) return 0;
        grid->rows = rows;
        GridRow& row = rows[grid->rowCount];
        if (!MakeRow(row, grid->columnCount)) return 0;
        if (firstText != nullptr && grid->columnCount > 0 &&
            !StoreCellText(row.cellTexts[0], firstText)) {
            ReleaseRow(row, grid->columnCount);
            return 0;
        }
        ++grid->rowCount;
        owner = grid->owner;
        window = grid->window;
    }
    GridNotify(owner, window, GridNotifyRowAdded);
    return 1;
}

bool GridRowCount(int32_t* rowCount) {
    GridLock grid(GridCurrentWindow());
    if (!grid) return false;
    if (rowCount != nullptr) *rowCount = grid->rowCount;
    return true;
}

namespace {

// Under the instance lock.
bool CellInRange(const GridInstance& grid, int row, int column) {
    return column >= 0 && column < grid.columnCount && row >= 0 && row < grid.rowCount;
}

} // namespace

int32_t GridSetCellText(HWND window, int row, int column, const char* text) {
    GridLock grid(window);
    if (!grid || !CellInRange(*grid, row, column) || text == nullptr) return 0;
    // The whole text is kept; a shorter one reuses the storage.
    return StoreCellText(grid->rows[row].cellTexts[column], text) ? 1 : 0;
}

int GridSetCell(int row, int column, const char* text, int format, int highlight) {
    HWND window = GridCurrentWindow();
    // One lock for text, format and highlight, so a paint never sees half of the change.
    GridLock grid(window);
    if (!grid || !CellInRange(*grid, row, column) || text == nullptr) return 0;
    if (!StoreCellText(grid->rows[row].cellTexts[column], text)) return 0;
    grid->rows[row].cellFormats[column] = format;
    grid->rows[row].cellHighlights[column] = highlight != 0 ? 1 : 0;
    return 1;
}

void GridSetRowColor(int row, uint32_t color) {
    HWND window = GridCurrentWindow();
    {
        GridLock grid(window);
        if (!grid || row < 0 || row >= grid->rowCount) return;
        grid->rows[row].color = color;
    }
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
}

void GridRefresh(HWND__* window) {
    // A null handle would ask every window of the desktop to repaint; workers can call this
    // before the grid exists.
    if (window == nullptr) return;
    GridUpdateScrollBars(window);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
}

void GridRelayout() {
    GridPlacement placement = GridCurrentPlacement();
    RECT parentRect = {};
    GetWindowRect(placement.parentWindow, &parentRect);
    double parentWidth = parentRect.right - parentRect.left;
    double parentHeight = parentRect.bottom - parentRect.top;
    // Client coordinates from percentages of the window rectangle, as the grid was placed.
    int x = TruncateToInt(placement.leftPercent / 100.0 * parentWidth);
    int y = TruncateToInt(placement.topPercent / 100.0 * parentHeight);
    int width = TruncateToInt(placement.widthPercent / 100.0 * parentWidth);
    int height = TruncateToInt(placement.heightPercent / 100.0 * parentHeight);
    SetWindowPos(placement.gridWindow, HWND_NOTOPMOST, x, y, width, height,
                 SWP_SHOWWINDOW | SWP_NOZORDER);
    GridRefresh(placement.gridWindow);
}

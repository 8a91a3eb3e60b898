// A plain parent window with a grid inside it, the owner's record of notifications, and a
// capture of the grid's client area for pixel checks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/grid_model_win32.h"

namespace gridtest {

struct Notification {
    int code;
    HWND source;
};

// Filled by the parent's window procedure: every WM_COMMAND that reaches it.
inline std::vector<Notification>& Notifications() {
    static std::vector<Notification> received;
    return received;
}

inline LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        Notifications().push_back({HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Destroying a shown top-level window makes Wine wait for the X server for seconds, so the
// parents are children of one shown host window that lives as long as the test program.
inline HWND Host() {
    static HWND host = nullptr;
    if (host == nullptr) {
        host = CreateWindowExA(0, "GridTestParent", "grid tests", WS_POPUP | WS_VISIBLE, 0, 0, 1200,
                               900, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    return host;
}

inline void RegisterParentClass() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = ParentProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    windowClass.lpszClassName = "GridTestParent";
    RegisterClassExA(&windowClass);
    registered = true;
}

// A shown parent of the given window-rectangle size inside the host; hidden and top-level when
// made on another thread than the host's.
inline HWND MakeParent(int width, int height, bool topLevel = false) {
    RegisterParentClass();
    if (topLevel) {
        return CreateWindowExA(0, "GridTestParent", "grid test", WS_OVERLAPPEDWINDOW, 0, 0, width,
                               height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    HWND parent = CreateWindowExA(0, "GridTestParent", "", WS_CHILD | WS_VISIBLE, 0, 0, width,
                                  height, Host(), nullptr, GetModuleHandleA(nullptr), nullptr);
    UpdateWindow(parent);
    return parent;
}

inline void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// The grid's client area as COLORREF values (0x00BBGGRR), read back from the window's DC
// into a top-down 32-bit DIB section.
class Capture {
  public:
    explicit Capture(HWND window) {
        RECT client = {};
        GetClientRect(window, &client);
        width = client.right;
        height = client.bottom;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        HDC windowDC = GetDC(window);
        HDC memoryDC = CreateCompatibleDC(windowDC);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(windowDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ previous = SelectObject(memoryDC, bitmap);
        BitBlt(memoryDC, 0, 0, width, height, windowDC, 0, 0, SRCCOPY);
        GdiFlush();
        const unsigned char* bytes = static_cast<const unsigned char*>(bits);
        pixels.resize(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // DIB bytes are blue, green, red, unused.
            pixels[i] = RGB(bytes[4 * i + 2], bytes[4 * i + 1], bytes[4 * i]);
        }
        SelectObject(memoryDC, previous);
        DeleteObject(bitmap);
        DeleteDC(memoryDC);
        ReleaseDC(window, windowDC);
    }

    COLORREF At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
        return pixels[static_cast<size_t>(y) * width + x];
    }

    // Writes a 24-bit bottom-up BMP file.
    bool SaveBmp(const char* path) const {
        FILE* file = std::fopen(path, "wb");
        if (file == nullptr) return false;
        int rowBytes = (width * 3 + 3) & ~3;
        BITMAPFILEHEADER header = {};
        BITMAPINFOHEADER info = {};
        header.bfType = 0x4D42;
        header.bfOffBits = sizeof(header) + sizeof(info);
        header.bfSize = header.bfOffBits + rowBytes * height;
        info.biSize = sizeof(info);
        info.biWidth = width;
        info.biHeight = height;
        info.biPlanes = 1;
        info.biBitCount = 24;
        info.biCompression = BI_RGB;
        std::fwrite(&header, sizeof(header), 1, file);
        std::fwrite(&info, sizeof(info), 1, file);
        std::vector<unsigned char> line(rowBytes, 0);
        for (int y = height - 1; y >= 0; --y) {
            for (int x = 0; x < width; ++x) {
                COLORREF color = At(x, y);
                line[3 * x] = GetBValue(color);
                line[3 * x + 1] = GetGValue(color);
                line[3 * x + 2] = GetRValue(color);
            }
            std::fwrite(line.data(), 1, line.size(), file);
        }
        std::fclose(file);
        return true;
    }

    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
};

// A parent of 700 x 400 with a grid at (5, 5) - (605, 305), registered and ready.
class GridFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        Notifications().clear();
        parent = MakeParent(700, 400);
        ASSERT_NE(parent, nullptr);
        RECT area = {5, 5, 605, 305};
        ASSERT_EQ(GridCreate(parent, area), 1);
        grid = GridCurrentWindow();
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(GridInstanceCount(), 1);
        PumpMessages();
    }

    void TearDown() override {
        if (parent != nullptr) DestroyWindow(parent);
        PumpMessages();
        // The grid's own WM_DESTROY has given its record back.
        EXPECT_EQ(GridInstanceCount(), 0);
        EXPECT_EQ(GridLinkedRecordCount(), 0);
    }

    // Six columns of the given widths (default: the progress window's) and n blank rows.
    void Fill(int rows, std::vector<int> widths = {80, 100, 80, 80, 145, 100}) {
        for (int column = 0; column < kGridColumnCount; ++column) {
            std::string title = "Col" + std::to_string(column);
            GridSetColumn(column, title.c_str(), widths[column], DT_CENTER);
        }
        for (int row = 0; row < rows; ++row) {
            std::string first = "Item" + std::to_string(row);
            ASSERT_EQ(GridAddRow(first.c_str()), 1);
        }
        GridRefresh(grid);
        Notifications().clear();
    }

    GridMetrics Metrics() {
        GridLock lock(grid);
        return GridMeasure(*lock);
    }

    std::string Cell(int row, int column) {
        GridLock lock(grid);
        if (!lock || row >= lock->rowCount) return "<none>";
        return lock->rows[row].cellTexts[column];
    }

    // Messages as the system would send them: client coordinates in lParam.
    void Send(UINT message, WPARAM wParam, int x, int y) {
        SendMessageA(grid, message, wParam, MAKELPARAM(x, y));
    }
    void Click(int x, int y) {
        Send(WM_LBUTTONDOWN, MK_LBUTTON, x, y);
        Send(WM_LBUTTONUP, 0, x, y);
    }

    // A client point inside cell (row, column) at the current scroll positions.
    POINT CellCenter(int row, int column) {
        GridLock lock(grid);
        RECT cell = GridCellRect(*lock, GridMeasure(*lock), row, column,
                                 GetScrollPos(grid, SB_HORZ), GetScrollPos(grid, SB_VERT));
        return {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    }

    std::vector<int> Codes() {
        std::vector<int> codes;
        for (const Notification& n : Notifications())
            codes.push_back(n.code);
        return codes;
    }

    HWND parent = nullptr;
    HWND grid = nullptr;
};

} // namespace gridtest

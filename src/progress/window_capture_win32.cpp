/*
 * Copies a window's picture into memory, writes it as a 24-bit BMP file, and waits for a window of
 * a given class to appear. SaveWindowScreenshot chains the first two for the whole window, frame
 * included. In memory the rows run from the top and red is the lowest byte; the BMP writer
 * reverses both orders.
 */
#include "progress/window_capture.h"

#include <cstdio>

uint32_t WindowImage::At(int x, int y) const {
    // No captured pixel equals this result: RGB() leaves the top byte zero, CLR_INVALID has all 32
    // bits set.
    if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

// `image` is written only after the copy succeeded; on false it keeps what it held.
bool CaptureWindow(HWND window, WindowImage* image, bool clientOnly) {
    if (image == nullptr || !IsWindow(window)) return false;
    RECT bounds = {};
    if (clientOnly) {
        GetClientRect(window, &bounds);
    } else {
        GetWindowRect(window, &bounds);
    }
    int width = bounds.right - bounds.left;
    int height = bounds.bottom - bounds.top;
    if (width <= 0 || height <= 0) return false;

    // The window's own device context: what it has drawn, not whatever covers it on the screen.
    // The client DC shows the children too. The frame and caption are drawn by the window
    // itself into the picture (a window manager may be drawing them on the screen instead).
    HDC windowDC = GetDC(window);
    if (windowDC == nullptr) return false;
    POINT clientOrigin = {0, 0};
    if (!clientOnly) {
        ClientToScreen(window, &clientOrigin);
        // Where the client area lies inside the window's picture: window left at 100, client area
        // at screen x 108, so the blit goes to x 8.
        clientOrigin.x -= bounds.left;
        clientOrigin.y -= bounds.top;
    }
    RECT client = {};
    GetClientRect(window, &client);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // `bits` points into memory the bitmap owns, so it must be read before DeleteObject. Rows of
    // 32-bit pixels need no padding, hence the plain 4 * i below.
    HBITMAP bitmap = CreateDIBSection(windowDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memoryDC = CreateCompatibleDC(windowDC);
    bool copied = false;
    if (bitmap != nullptr && memoryDC != nullptr && bits != nullptr) {
        HGDIOBJ previous = SelectObject(memoryDC, bitmap);
        // Must precede the BitBlt, which lays the client area over what this draws.
        if (!clientOnly) PrintWindow(window, memoryDC, 0);
        copied = BitBlt(memoryDC, clientOrigin.x, clientOrigin.y, client.right, client.bottom,
                        windowDC, 0, 0, SRCCOPY) != 0;
        // GDI may batch drawing calls; the flush completes them before the bytes are read
        // directly.
        GdiFlush();
        if (copied) {
            const unsigned char* bytes = static_cast<const unsigned char*>(bits);
            image->width = width;
            image->height = height;
            image->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
            for (size_t i = 0; i < image->pixels.size(); ++i) {
                // DIB bytes are blue, green, red, unused.
                image->pixels[i] = RGB(bytes[4 * i + 2], bytes[4 * i + 1], bytes[4 * i]);
            }
        }
        SelectObject(memoryDC, previous);
    }
    if (memoryDC != nullptr) DeleteDC(memoryDC);
    if (bitmap != nullptr) DeleteObject(bitmap);
    ReleaseDC(window, windowDC);
    return copied;
}

bool SaveBitmapFile(const WindowImage& image, const char* bmpPath) {
    if (bmpPath == nullptr || image.width <= 0 || image.height <= 0) return false;
    FILE* file = std::fopen(bmpPath, "wb");
    if (file == nullptr) return false;
    // BMP rows are padded to a multiple of four bytes: a width of 5 has 15 colour bytes, and (15 +
    // 3) & ~3 gives 16. The padding in `line` stays zero.
    const size_t rowBytes = (static_cast<size_t>(image.width) * 3 + 3) & ~static_cast<size_t>(3);
    BITMAPFILEHEADER header = {};
    BITMAPINFOHEADER info = {};
    header.bfType = 0x4D42; // "BM"
    header.bfOffBits = sizeof(header) + sizeof(info);
    header.bfSize = static_cast<DWORD>(header.bfOffBits + rowBytes * image.height);
    info.biSize = sizeof(info);
    info.biWidth = image.width;
    info.biHeight = image.height; // bottom-up, as most viewers expect
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    bool written = std::fwrite(&header, sizeof(header), 1, file) == 1 &&
                   std::fwrite(&info, sizeof(info), 1, file) == 1;
    std::vector<unsigned char> line(rowBytes, 0);
    for (int y = image.height - 1; written && y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            uint32_t color = image.At(x, y);
            line[3 * static_cast<size_t>(x)] = GetBValue(color);
            line[3 * static_cast<size_t>(x) + 1] = GetGValue(color);
            line[3 * static_cast<size_t>(x) + 2] = GetRValue(color);
        }
        written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    }
    // Closes the file even after a failed write; buffered bytes may go out only here, so a failed
    // close counts too.
    return std::fclose(file) == 0 && written;
}

bool SaveWindowScreenshot(HWND window, const char* bmpPath) {
    WindowImage image;
    return CaptureWindow(window, &image, false) && SaveBitmapFile(image, bmpPath);
}

// Looks before it sleeps, so a timeout of 0 still looks once. Only the sleeps are counted: a
// timeout of 50 looks at 0, 20, 40 and 60.
HWND WaitForWindowOfClass(const char* className, unsigned timeoutMs) {
    const unsigned step = 20;
    for (unsigned waited = 0;; waited += step) {
        HWND window = FindWindowA(className, nullptr);
        if (window != nullptr || waited >= timeoutMs) return window;
        Sleep(step);
    }
}

// Pictures of windows: what a window shows on the screen, read back into memory, and saved as
// a BMP file. Used by the progress window's tests and by hosts that want a picture of a job's
// window while it runs. Windows only; this file and window_capture_win32.cpp need nothing else
// of the library, so a program may compile them into itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// Pixels as COLORREF values (0x00BBGGRR), rows from the top.
struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    // CLR_INVALID outside the image.
    uint32_t At(int x, int y) const;
};

// The whole window, frame and caption included (clientOnly false), or its client area.
bool CaptureWindow(HWND window, WindowImage* image, bool clientOnly = false);
// A 24-bit BMP file of the image.
bool SaveBitmapFile(const WindowImage& image, const char* bmpPath);
// Captures the whole window and saves it; false when the window cannot be read or the file
// cannot be written.
bool SaveWindowScreenshot(HWND window, const char* bmpPath);
// The first top-level window of the class, waiting up to timeoutMs for it to appear; null when
// none came.
HWND WaitForWindowOfClass(const char* className, unsigned timeoutMs);

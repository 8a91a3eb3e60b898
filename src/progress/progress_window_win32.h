// Inside the progress window: its user-interface thread, its creation and its window procedure.
// The job skeleton uses progress_window.h; these are here for the window's own tests.
#pragma once

#include <windows.h>

#include <cstdint>

#include "progress/progress_window.h"

constexpr char kProgressWindowClass[] = "DATAGRIDTEST";
constexpr int kWindowTextSize = 200;  // a loaded title, at most 199 characters
constexpr int kWindowTitleSize = 100; // the window title buffer
constexpr unsigned kProgressIconId = 101;

// The user-interface thread of one job: registers the class, creates the window, adds one row
// per scale and runs the message loop until WM_DESTROY. Its exit code is always 1.
DWORD WINAPI ProgressWindowThread(LPVOID);
// Creates and shows the window on the calling thread; 1 when it was made, 0 when not (then the
// last window's handle is kept).
int32_t CreateProgressWindow(HINSTANCE moduleHandle);
LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window that the last successful CreateProgressWindow made (it may be gone by now).
HWND ProgressWindowHandle();

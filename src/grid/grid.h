// The grid operations that other subsystems call (progress window, send and image workers).
// On Windows they act on the process's "DATAGRID" window; where there is no window system they
// find no grid and do nothing.
#pragma once

#include <cstdint>

struct HWND__; // the Win32 window handle type, without including the system headers here

// gridWindow of the process's GridPlacement: the grid made by the last GridCreate (or null).
HWND__* GridCurrentWindow();

int GridSetCell(int row, int column, const char* text, int format, int highlight);
void GridSetRowColor(int row, uint32_t color);
void GridRefresh(HWND__* window);

// Row colours (COLORREF 0x00BBGGRR) that the workers use.
constexpr uint32_t kRowColorDone = 0x00FF00;
constexpr uint32_t kRowColorError = 0x0000FF;
constexpr uint32_t kRowColorNoLibrary = 0xFF9B00;

// The "DATAGRID" control as the progress window uses it: one grid per process (the one made by
// the last GridCreate), a fixed header of column titles over single-line text cells, one row per
// scale. The three operations of grid.h, which workers call, act on the same grid.
//
// Threads: the window's own thread creates the grid, sets its columns, adds its rows and
// handles every message; any thread may call GridSetCell, GridSetRowColor, GridRefresh and
// GridUpdateScrollBars. The grid keeps its data behind its own locks; none of them is held
// while a repaint or a scroll-bar change waits for the window's thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "grid/grid.h"

constexpr int kGridColumnCount = 6;   // every grid has six columns, fixed at creation
constexpr int kGridMaxInstances = 20; // registered grids at a time
constexpr int kGridMaxRows = 32000;
constexpr int kGridTitleSize = 1024; // a column title holds at most 1023 characters
constexpr uint32_t kGridWhite = 0xFFFFFF;

// Codes in the high word of the WM_COMMAND wParam that the grid sends to its owner; the low
// word is 0 and lParam is the grid window.
enum GridNotification : int {
    GridNotifySelectionChanged = 1,
    GridNotifyRowAdded = 3,
    GridNotifyColumnResized = 5,
    GridNotifyHeaderClicked = 6,
};

// Where the process's grid sits in its parent, in whole percent of the parent's window
// rectangle, as the last GridCreate left it.
struct GridPlacement {
    HWND gridWindow = nullptr;
    HWND parentWindow = nullptr;
    int32_t leftPercent = 0;
    int32_t topPercent = 0;
    int32_t widthPercent = 0;
    int32_t heightPercent = 0;
};

// Makes a grid window in parent at the given rectangle (parent's client coordinates), with six
// columns titled " " and 50 pixels wide. 1 when the window was made, even when the registry
// was full and the window has no instance; 0 otherwise.
int32_t GridCreate(HWND parent, const RECT& area);
// Moves and sizes the process's grid by its percentages of the parent's window rectangle.
void GridRelayout();

// Operations on the process's grid. None of them repaints; call GridRefresh afterwards.
void GridSetColumn(int column, const char* title, int width, int format);
void GridSetHeaderFontWeight(int weight);
int32_t GridAddRow(const char* firstText);
// True when the process's grid has an instance; its row count in *rowCount.
bool GridRowCount(int32_t* rowCount);

// Writes a cell of the grid of window; an empty text is stored as " ". 1 when set.
int32_t GridSetCellText(HWND window, int row, int column, const char* text);
// Sets the ranges of both scroll bars from the columns and rows, hiding a bar that is not needed.
void GridUpdateScrollBars(HWND window);

GridPlacement GridCurrentPlacement();

// The number of registered grids. Lookups find nothing while it is 0. The progress window's
// WM_DESTROY lowers it by one before the grid's own WM_DESTROY arrives, so that workers' late
// writes find no grid from then on; the grid's record is reclaimed later.
int32_t GridInstanceCount();
void GridLowerInstanceCount();

LRESULT CALLBACK GridWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

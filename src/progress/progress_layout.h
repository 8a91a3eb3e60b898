// What the progress window shows before the workers write anything: its size and place, the
// grid's extent, the columns and the first texts of each scale's row. Plain values, so that
// they are the same wherever they are computed.
#pragma once

#include <cstdint>

#include "kestrolan.h"

constexpr int kProgressColumnCount = 6;
constexpr int kProgressWindowWidth = 595;
constexpr int kProgressRowsShown = 30; // more scales than this scroll inside a fixed height
constexpr int kProgressCellFormat = 1; // centred

struct ProgressColumn {
    unsigned titleId; // string resource of the column title
    int width;        // pixels
};

// Titles and widths of columns 0 to 5: master address, IP address, Tx port, Rx port,
// registers (progress) and status.
extern const ProgressColumn kProgressColumns[kProgressColumnCount];
constexpr unsigned kProgressTitleId = 123;

// Window height: 18 pixels a scale above 70, at most 30 scales' worth (610).
int ProgressWindowHeight(int32_t scaleCount);
// Bottom edge of the grid in the window's client area: 18 a scale above 40, at most 580.
int ProgressGridBottom(int32_t scaleCount);

struct ProgressPosition {
    int x;
    int y;
};
// Top-left corner for a window of the given height, centred on the desktop's right and bottom
// edges (divisions truncate toward zero).
ProgressPosition ProgressWindowPosition(int32_t desktopRight, int32_t desktopBottom, int height);

// The six first texts of a scale's row.
struct ProgressRowTexts {
    char masterAddress[3]; // two characters; "??" for an address that no register can carry
    char ipAddress[16];    // the first 15 characters
    char txPort[12];       // "%5d": room for any 32-bit value
    char rxPort[12];
    char progress[40]; // "0% (0 / n)"
    char status[2];    // empty; the grid stores it as " "
    const char* Column(int column) const;
};

void FormatProgressRow(const ScaleConfig& scale, int32_t registerTotal, ProgressRowTexts* texts);

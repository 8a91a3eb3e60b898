#include "grid/grid.h"

// No window system here: there is never a grid, so every operation finds none.
HWND__* GridCurrentWindow() {
    return nullptr;
}
int GridSetCell(int, int, const char*, int, int) {
    return 0;
}
void GridSetRowColor(int, uint32_t) {}
void GridRefresh(HWND__*) {}

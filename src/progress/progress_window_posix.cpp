#include "progress/progress_window.h"

// No window system here: a send never shows a window and none is ever active.
void ProgressWindowStart(int, const ScaleConfig*, int32_t, int32_t) {}
void ProgressWindowRefresh() {}
void ProgressWindowEnd(int) {}
bool ProgressWindowActive() {
    return false;
}

#include "progress/progress_window.h"

// No window system here: a send never shows a window and windowActive stays clear.
void ProgressWindowStart(int) {}
void ProgressWindowRefresh() {}
void ProgressWindowEnd(int) {}

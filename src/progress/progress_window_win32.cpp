#include "progress/progress_window.h"

// Not built yet: no window is shown.
void ProgressWindowStart(int) {}
void ProgressWindowRefresh() {}
void ProgressWindowEnd(int) {}

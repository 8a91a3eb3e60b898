// The progress window of a send job: started, refreshed and ended by the job's progress sink.
// Where there is no window system these do nothing and the window is never active.
#pragma once

#include <cstdint>

struct ScaleConfig;

// When showWindow is non-zero and no window is active, starts the window's user-interface
// thread, which makes one row per scale (`registerTotal` in its first progress text). The
// scales are read until ProgressWindowEnd returns.
void ProgressWindowStart(int showWindow, const ScaleConfig* scales, int32_t scaleCount,
                         int32_t registerTotal);
// Before the workers start: waits until the window has its rows (or is known not to come) and
// repaints the grid while the window is active.
void ProgressWindowRefresh();
// Closes the window closeTime seconds after the job (-1: leave it to the user) and waits for
// the thread this job started.
void ProgressWindowEnd(int closeTime);
// Whether a progress window is up: set when its thread starts, cleared when it is destroyed.
// Rows are written only while it is set.
bool ProgressWindowActive();

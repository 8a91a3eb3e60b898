// The progress window of a send job: started, refreshed and ended by the job skeleton.
// Where there is no window system these do nothing and windowActive stays clear.
#pragma once

// SendJob step 3: when showWindow is non-zero and no window is active, start the window's
// user-interface thread.
void ProgressWindowStart(int showWindow);
// SendJob step 7: repaint the grid while the window is active.
void ProgressWindowRefresh();
// SendJob step 11: close the window closeTime seconds after the job (-1: leave it to the
// user) and wait for the thread this job started.
void ProgressWindowEnd(int closeTime);

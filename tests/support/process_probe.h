// What a job may leave behind in the test process: threads and open handles (file descriptors
// on POSIX, kernel handles on Windows). A snapshot before the job and one after it, once every
// simulated scale has been stopped, must agree.
#pragma once

#include <string>

struct ProcessCounts {
    int threads = 0;
    int handles = 0;
};

ProcessCounts CountProcessResources();
// Keeps the communication library loaded for the rest of the process (Windows only). The
// stand-in links its own copy of the threads runtime, which gives every thread that calls it a
// handle, an event and two semaphores and frees them when the thread ends, but only while the
// library is still loaded then; the library's workers unload it before they end. Pinned, the
// counts show the library's own handles, not the stand-in's.
void PinCommunicationLibrary();
// What the handles are, for the failure message (the fd targets on POSIX).
std::string DescribeHandles();

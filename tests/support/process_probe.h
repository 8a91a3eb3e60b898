// What a job or a library may leave behind in the test process: threads and open handles (file
// descriptors on POSIX, kernel handles on Windows). A snapshot before and one after, once every
// simulated scale has been stopped, must agree.
#pragma once

#include <string>

struct ProcessCounts {
    int threads = 0;
    int handles = 0;
};

ProcessCounts CountProcessResources();
// What the handles are, for the failure message (the fd targets on POSIX).
std::string DescribeHandles();

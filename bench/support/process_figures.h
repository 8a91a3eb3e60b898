// What the benchmarks read of their own process: resident memory now and at its peak, a fresh
// peak for each job, and CPU time used. Linux only (the benchmarks run on the native build).
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// A field of /proc/self/status in kilobytes ("VmRSS:" now, "VmHWM:" the peak); 0 where the
// system does not say.
inline long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return 0;
}

// Starts the peak over from what the process holds now (Linux 4.0 and later), so that each
// job's peak is its own.
inline void ResetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

} // namespace bench

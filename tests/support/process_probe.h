// What a job or a library may leave behind in the test process: threads and open handles (file
// descriptors on POSIX, kernel handles on Windows). A snapshot before and one after, once every
// simulated scale has been stopped, must agree.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

struct ProcessCounts {
    int threads = 0;
    int handles = 0;
};

ProcessCounts CountProcessResources();

// Whether one handle that no job owns may appear in the process, once, at some moment of a run:
// on Windows the threads runtime makes a mutex's wait event the first time two threads meet on
// it (see ExpectNothingLeftBehind in faults/faults_fixture.h).
extern const bool kSystemOpensOneLateHandle;

// The counts a check starts from: the most frequent of seven samples 20 ms apart (the higher on a
// tie). Under Wine the system's own threads close and open a handle of the process now and then,
// so that a single sample can read one off the steady count that every later sample shows.
inline ProcessCounts CountSteadyProcessResources() {
    constexpr int kSamples = 7;
    ProcessCounts samples[kSamples];
    for (int i = 0; i < kSamples; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        samples[i] = CountProcessResources();
    }
    auto mostFrequent = [&](int ProcessCounts::*field) {
        int best = samples[0].*field, bestCount = 0;
        for (const ProcessCounts& a : samples) {
            int count = 0;
            for (const ProcessCounts& b : samples)
                count += (b.*field == a.*field);
            if (count > bestCount || (count == bestCount && a.*field > best)) {
                best = a.*field;
                bestCount = count;
            }
        }
        return best;
    };
    ProcessCounts steady;
    steady.threads = mostFrequent(&ProcessCounts::threads);
    steady.handles = mostFrequent(&ProcessCounts::handles);
    return steady;
}
// What the handles are, for the failure message (the fd targets on POSIX).
std::string DescribeHandles();

// Every open handle by its value, as "kind name" (the fd target on POSIX), and what changed
// since an earlier list: a trace of the handles that a job opened or closed.
using HandleList = std::map<uintptr_t, std::string>;
HandleList ListHandles();
inline std::string DescribeHandleChanges(const HandleList& before, const HandleList& now) {
    std::string text;
    for (const auto& handle : now) {
        auto earlier = before.find(handle.first);
        if (earlier == before.end() || earlier->second != handle.second)
            text += "  opened " + std::to_string(handle.first) + ": " + handle.second + "\n";
    }
    for (const auto& handle : before) {
        auto later = now.find(handle.first);
        if (later == now.end() || later->second != handle.second)
            text += "  closed " + std::to_string(handle.first) + ": " + handle.second + "\n";
    }
    return text;
}

// On Windows the threads runtime linked statically into a test program makes one unnamed Event,
// once per process, the first time two threads meet on one of its mutexes (the evidence is
// beside ExpectNothingLeftBehind in tests/faults/faults_fixture.h). True, and only once per
// process, when the one change from `before` to the handles open now is such a new Event, which
// it then names on standard output; false for anything else, so every other leftover handle
// still fails.
inline bool AcceptRuntimesLateEvent(const HandleList& before) {
    static bool seen = false;
    const HandleList now = ListHandles();
    if (!kSystemOpensOneLateHandle || seen || before.empty()) return false;
    std::string opened;
    int openedCount = 0;
    for (const auto& handle : now) {
        auto earlier = before.find(handle.first);
        if (earlier != before.end() && earlier->second != handle.second) return false;
        if (earlier == before.end()) {
            opened = handle.second;
            ++openedCount;
        }
    }
    for (const auto& handle : before)
        if (!now.count(handle.first)) return false;
    if (openedCount != 1 || opened != "Event ") return false;
    seen = true;
    std::printf("note: the one late handle of the threads runtime accepted once:\n%s",
                DescribeHandleChanges(before, now).c_str());
    return true;
}

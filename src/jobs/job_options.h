// The options a host sets for its later jobs (KestrolanSetOption): process-wide, read once when a
// job starts, so that a change during a job takes effect with the next one. The defaults are the
// original behaviour.
#pragma once

#include <cstdint>

struct JobOptions {
    int32_t connectSeconds = 10; // time limit of one connection try
    int32_t connectTries = 6;    // tries of a connection or of a reconnection
    int32_t answerSeconds = 10;  // time limit of one register's (or chunk's) answer
    int32_t maxWorkers = 0;      // scales served at once; 0: as many as the process can hold
};

// KestrolanSetOption's codes.
constexpr int32_t kOptionSet = 0;
constexpr int32_t kOptionUnknown = -1;
constexpr int32_t kOptionOutOfRange = -2;

// Sets one option (a KESTROLAN_OPTION_* number): kOptionSet, kOptionUnknown or
// kOptionOutOfRange (then the option keeps its value). Safe from any thread.
int32_t SetJobOption(int32_t option, int64_t value);
// The option's value; -1 for an unknown option.
int64_t GetJobOption(int32_t option);
// Every option as it is now: what a job reads at its start.
JobOptions CurrentJobOptions();

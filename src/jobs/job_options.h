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
// What a job that starts now on this thread reads: the options of a ScopedJobOptions of the
// thread when one is in force, else the process-wide ones.
JobOptions CurrentJobOptions();

// Options for the jobs this thread runs while it lives (a configured send whose INI sets its
// own), without touching the process-wide ones that other hosts' threads read.
class ScopedJobOptions {
  public:
    explicit ScopedJobOptions(const JobOptions& options);
    ~ScopedJobOptions();
    ScopedJobOptions(const ScopedJobOptions&) = delete;
    ScopedJobOptions& operator=(const ScopedJobOptions&) = delete;

  private:
    const JobOptions* previous_;
    JobOptions options_;
};

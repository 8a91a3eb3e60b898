/*
 * Holds the process-wide job options in one table of atomics and lets a thread put a complete set
 * of its own in front of them. Setting and getting go through FindRule to the table, while
 * CurrentJobOptions looks at the thread's pointer first.
 */
#include "jobs/job_options.h"

#include <atomic>

#include "kestrolan.h"

namespace {

struct OptionRule {
    int32_t option;
    int64_t low;
    int64_t high;
    std::atomic<int32_t> value;
};

// The one table of the options: number, range and current value.
OptionRule rules[] = {
    {KESTROLAN_OPTION_CONNECT_SECONDS, 1, 60, {JobOptions().connectSeconds}},
    {KESTROLAN_OPTION_CONNECT_TRIES, 1, 20, {JobOptions().connectTries}},
    {KESTROLAN_OPTION_ANSWER_SECONDS, 1, 60, {JobOptions().answerSeconds}},
    {KESTROLAN_OPTION_MAX_WORKERS, 0, 100000, {JobOptions().maxWorkers}},
};

// Points into a living ScopedJobOptions of this thread, or is null.
thread_local const JobOptions* threadOptions = nullptr;

OptionRule* FindRule(int32_t option) {
    for (OptionRule& rule : rules)
        if (rule.option == option) return &rule;
    return nullptr;
}

} // namespace

int32_t SetJobOption(int32_t option, int64_t value) {
    OptionRule* rule = FindRule(option);
    if (!rule) return kOptionUnknown;
    // Compared in 64 bits before the cast: 4294967297 would narrow to 1 and pass as valid. Both
    // bounds are allowed values.
    if (value < rule->low || value > rule->high) return kOptionOutOfRange;
    rule->value.store(static_cast<int32_t>(value));
    return kOptionSet;
}

int64_t GetJobOption(int32_t option) {
    const OptionRule* rule = FindRule(option);
    return rule ? rule->value.load() : -1;
}

JobOptions CurrentJobOptions() {
    // The thread's set replaces all four values; nothing is merged with the table.
    if (threadOptions) return *threadOptions;
    JobOptions options;
    options.connectSeconds = static_cast<int32_t>(GetJobOption(KESTROLAN_OPTION_CONNECT_SECONDS));
    options.connectTries = static_cast<int32_t>(GetJobOption(KESTROLAN_OPTION_CONNECT_TRIES));
    options.answerSeconds = static_cast<int32_t>(GetJobOption(KESTROLAN_OPTION_ANSWER_SECONDS));
    options.maxWorkers = static_cast<int32_t>(GetJobOption(KESTROLAN_OPTION_MAX_WORKERS));
    return options;
}

// The options are copied, so the caller's may be a temporary.
ScopedJobOptions::ScopedJobOptions(const JobOptions& options)
    : previous_(threadOptions), options_(options) {
    threadOptions = &options_;
}

ScopedJobOptions::~ScopedJobOptions() {
    // Scopes nest when they end in reverse order on the thread that made them.
    threadOptions = previous_;
}

// The process-wide job state that every send entry point shares. One job at a time: every
// exported send call holds jobLock from its start to its return.
#pragma once

#include <atomic>
#include <cstdint>

#include "kestrolan.h"
#include "platform/platform.h"

constexpr int kRegisterTextSize = 130; // characters of a slot and of a wire register
constexpr int kResultTextSize = 820;   // at most 819 characters and the terminator
constexpr int kLogStampSize = 20;
constexpr int kProgressEntries = 100; // indexed by master address 0 to 99

// One prepared register, shared read-only by all workers of a job.
struct RegisterSlot {
    char text[kRegisterTextSize]; // NUL-terminated only when shorter than 130
    int32_t reserved;             // always 0
};

enum ProgressStatus : int32_t {
    Completed = 0,
    SendFailed = 1,
    ReconnectFailed = 2,
    ConnectFailed = 3,
};

// Statistics of one scale's send loop; written only while logging is on.
struct ScaleProgress {
    int32_t status;
    int32_t sent;
    double averageSeconds;
    double totalSeconds;
};

// Results of a scale's worker (register and image sends).
enum WorkerResult : int {
    WorkerOk = 1,
    WorkerNoLibrary = -1,
    WorkerConnectFailed = -2,
    WorkerSendFailed = -4,
};

struct SendSession {
    int32_t registerTotal = 0;
    int32_t scaleCount = 0;
    const ScaleConfig* scales = nullptr;
    RegisterSlot* registers = nullptr;
    // Single-byte flags read by workers without a lock; atomics so that the reads are defined.
    std::atomic<uint8_t> windowActive{0};
    std::atomic<uint8_t> logEnabled{0};
    std::atomic<uint8_t> rangeMode{0};
    char resultText[kResultTextSize] = {};
    char logStamp[kLogStampSize] = {};
    ScaleProgress progress[kProgressEntries] = {};
    // Set, under the result lock, when a worker replaced the text with "No Wirex.dll"; cleared
    // with the text. The image report's code is read from it, not from the text, which may
    // hold any address a host passed.
    bool libraryMissing = false;
    platform::Lock resultLock; // guards every write to resultText by the workers
    // Guards `progress` and the statistics files: two scales of one job may share a master
    // address, and so an entry and a file.
    platform::Lock statisticsLock;
    // Held by every exported send call from its start to its return, the wait for the user to
    // close the window included, so that a second host thread's call waits and then runs. A
    // thread may take it again (a configured send holds it around its item send).
    platform::Lock jobLock;
};

extern SendSession session;

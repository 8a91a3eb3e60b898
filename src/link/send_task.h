// What one worker is given: its scale, what it is to send, its outcome record and where its
// events go. The job builds one task per scale; the worker sees nothing else.
#pragma once

#include <atomic>
#include <cstdint>

#include "encoding/register_slot.h"
#include "events/job_event.h"
#include "kestrolan.h"

constexpr int kImageChunkSize = 520; // four blocks, one SendRegisterEx2 call
constexpr int kImageBlockSize = 130; // a register: its first two bytes carry the address

struct ImageChunk {
    uint8_t data[kImageChunkSize]; // bytes beyond `length` are 0
    int32_t length;                // 520 for every chunk but possibly the last
};

// How a scale's worker ended. The values are those the job report will name.
enum class ScaleResult : int32_t {
    Ok = 0,              // every unit was handled (accepted or passed over)
    ConnectFailed = 1,   // no connection on RxPort
    ReconnectFailed = 2, // the link was lost and could not be made again
    SendFailed = 3,      // a unit was still refused after every try
    NoLibrary = 4,       // the communication library could not be bound
    InvalidAddress = 5,  // a master address that no register can carry
    NotStarted = 6,      // the worker never ran (no thread, no table)
    Cancelled = 7,       // the job was asked to stop before this scale had everything
};

// One scale's record of a job, written only by that scale's worker while it runs and read by
// the job once every worker has ended (and by sinks, from the worker's own thread).
struct ScaleOutcome {
    ScaleResult result = ScaleResult::NotStarted;
    int32_t total = 0;         // registers or chunks the scale was to receive
    int32_t accepted = 0;      // answered 1
    int32_t passedOver = 0;    // rejected by the scale and skipped
    int32_t retries = 0;       // sends repeated after a refusal (0 or -1)
    int32_t reconnections = 0; // links made again on TxPort
    int32_t lastCode = 0;      // the communication library's last answer to a send or connect
    int64_t bytesAccepted = 0; // image bytes in accepted chunks
    // Performance-counter readings: the worker's start and end, and the send loop's (which the
    // statistics measure), with the counter's frequency.
    int64_t workerStart = 0;
    int64_t workerEnd = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    int64_t frequency = 0;
};

// What a scale is to receive: a list of register slots or of image chunks. Every scale of a
// job points at the same shared table today; a job may give each scale a list of its own.
enum class PayloadKind : int32_t { Registers, ImageChunks };
struct ScalePayload {
    PayloadKind kind = PayloadKind::Registers;
    const RegisterSlot* slots = nullptr; // Registers: `count` slots (null when count is 0)
    const ImageChunk* chunks = nullptr;  // ImageChunks: `count` chunks
    int32_t count = 0;
    // Registers only: unit k is slots[order[k]], so that a scale can be sent a selection of a
    // shared table in its own order (a sync); null: unit k is slots[k].
    const int32_t* order = nullptr;
};

// The time limits and tries of one worker's calls to the communication library, copied from
// the job's options when the job starts. The defaults are the original behaviour.
struct LinkLimits {
    int32_t connectSeconds = 10; // the time limit ClientConnectEx2 gets
    int32_t connectTries = 6;    // ClientConnectEx2 calls of a connection or reconnection
    int32_t answerSeconds = 10;  // the time limit SendRegisterEx2 gets for a register or chunk
};

struct SendTask {
    int32_t scaleIndex = 0;
    const ScaleConfig* scale = nullptr;
    ScalePayload payload;
    ScaleOutcome* outcome = nullptr;
    JobEventSink* events = nullptr;
    // Set by another thread to stop the worker before its next unit or connection try; null:
    // the job cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;
    LinkLimits limits;
};

// The worker of one scale: bind, connect on RxPort, send every unit with tries and
// reconnection, close, and leave the outcome in the task's record. Emits the scale's events.
// Never throws.
void RunSendTask(SendTask& task);
// Thread routine around RunSendTask; the argument is the SendTask.
unsigned long SendTaskThread(void* task);

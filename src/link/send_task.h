// What one worker is given: its scale, what it is to send, its outcome record and where its
// events go. The job builds one task per scale; the worker (send_worker.h) sees nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "encoding/image_chunks.h"
#include "encoding/register_slot.h"
#include "events/job_event.h"
#include "events/scale_outcome.h"
#include "kestrolan.h"
#include "link/call_watch.h"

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
    // Marks the worker's calls of the communication library, so that a cancelled job can let
    // it go while a scale keeps it waiting in one; null: the job waits for every call. The
    // worker holds its own reference for as long as it runs: a let-go worker reads the watch
    // once more when its call comes back, after the job has gone.
    std::shared_ptr<CallWatch> watch;
};

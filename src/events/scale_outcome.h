// The record a scale's worker leaves of a job: how it ended and what it counted. The worker
// writes it, the job owns one per scale, and the sinks read it when ScaleFinished carries it.
// It sits beside the event that carries it, below the job and the sinks, so that the link layer
// can fill it without knowing either.
#pragma once

#include <cstdint>

// How a scale's worker ended. The values are those the job report names.
enum class ScaleResult : int32_t {
    Ok = 0,              // every unit was handled (accepted or passed over)
    ConnectFailed = 1,   // no connection on RxPort
    ReconnectFailed = 2, // the link was lost and could not be made again
    SendFailed = 3,      // a unit was still refused after every try
    NoLibrary = 4,       // the communication library could not be bound
    InvalidAddress = 5,  // a master address that no register can carry
    NotStarted = 6,      // the worker never ran (no thread, no table, a call refused)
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

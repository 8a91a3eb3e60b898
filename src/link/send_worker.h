// The one worker loop: RunSendTask serves one scale's task (send_task.h). Beside it, the pieces
// that tests reach directly: the progress rule and text, connecting with tries and sending one
// unit with tries and reconnection (the wire form of a register and the range mode are in
// wire_register.h, that of an image in image_chunks.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "encoding/register_slot.h"
#include "encoding/wire_register.h"
#include "kestrolan.h"
#include "link/link_library.h"
#include "link/send_task.h"

// ClientConnectEx2 calls in a row, first and re-connection, unless the job's limits say other.
constexpr int kConnectTries = LinkLimits().connectTries;
constexpr int kSendTries = 6; // SendRegisterEx2 calls in a row while refused
// Reconnections for one unit: a link that is lost again at every resend of the same unit
// would otherwise keep the loop reconnecting for ever.
constexpr int kReconnectsPerPayload = 6;
constexpr int kAddressBufferSize = 20;      // a worker's copy of IpAddress: 19 characters
constexpr int kProgressTextSize = 30;       // "%d %% (%d / %d)": at most 29 characters
constexpr unsigned kPacingMilliseconds = 5; // after every accepted register or chunk
constexpr unsigned kCloseDelayMilliseconds = 500;

// The worker of one scale: bind, connect on RxPort, send every unit with tries and
// reconnection, close, and leave the outcome in the task's record. Emits the scale's events.
// Throws nothing but WorkerLetGo: the job let the worker go during a call (task.watch), the
// worker has closed what it held, and it must return without touching the task or the job.
void RunSendTask(SendTask& task);
// The end of a task whose worker its job let go during a call: the scale is cancelled, with
// what was accepted before (ok when every unit was in and only its closing call was left), and
// its ScaleFinished comes from the calling thread.
void FinishLetGoTask(SendTask& task);

// The texts a worker passes to the communication library, held by the worker itself: a call
// that its job let go reads them after the job (and the host's records) may be gone.
struct WorkerTexts {
    explicit WorkerTexts(const ScaleConfig& scale);
    char shortAddress[kAddressBufferSize]; // IpAddress cut to 19 characters (CopyScaleAddress)
    std::string address;                   // IpAddress whole
    std::string logsPath;
    bool logsGiven = false; // the host's LogsPath was not null
    // LogsPath as the library is passed it: null when the host's was.
    const char* Logs() const { return logsGiven ? logsPath.c_str() : nullptr; }
};

// IpAddress cut to 19 characters (empty when the host passed none).
void CopyScaleAddress(const ScaleConfig& scale, char (&address)[kAddressBufferSize]);

// Whether the progress text is shown after a register (or chunk) has been accepted.
bool ProgressTextDue(int percent, int lastShownPercent, int sent, int total);
// "%d %% (%d / %d)", bounded by size.
void FormatProgressText(char* buffer, size_t size, int percent, int sent, int total);

// Up to limits.connectTries calls of ClientConnectEx2 (each given limits.connectSeconds)
// without pause, stopping at the first result greater than 0. Returns the last result.
// A set `cancel` ends the tries before the next one (the result is then that of the last, or 0
// when none was made). Each try runs under `watch` when one is given (throws WorkerLetGo).
int ConnectWithTries(LinkLibrary& link, const char* ip, int port, const char* logsPath,
                     const std::atomic<bool>* cancel = nullptr,
                     const LinkLimits& limits = LinkLimits(), CallWatch* watch = nullptr);

enum class PayloadOutcome {
    Accepted,        // the library answered 1
    PassedOver,      // any answer but 1, 0, -1, -3, -4, -5: the payload is skipped
    Refused,         // still 0 or -1 after kSendTries calls
    ReconnectFailed, // the link was lost and could not be made again
};
// Sends one unit: up to kSendTries calls (each given the task's answerSeconds) while the answer
// is 0 or -1. A lost link (-3, -4, -5)
// closes the lost connection and reconnects on TxPort (the last connect result replaces
// `connection`), then the unit is sent again with fresh tries, at most kReconnectsPerPayload
// times. Counts retries and reconnections in the task's outcome and emits their events.
// `connection` is 0 whenever it holds no open link (a let-go worker closes what it holds).
PayloadOutcome SendPayload(LinkLibrary& link, int& connection, SendTask& task,
                           const WorkerTexts& texts, const char* data, int length,
                           uint8_t rangeMode);

// Raises the system timer resolution for its lifetime, as far as the system allows it.
class RaisedTimerResolution {
  public:
    RaisedTimerResolution();
    ~RaisedTimerResolution();
    RaisedTimerResolution(const RaisedTimerResolution&) = delete;
    RaisedTimerResolution& operator=(const RaisedTimerResolution&) = delete;

  private:
    unsigned period_ = 0; // 0: nothing raised
};

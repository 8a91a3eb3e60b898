// The worker of one scale in a register send, and the pieces that the image worker shares with
// it: connecting with tries, sending one payload with tries and reconnection, the progress
// condition and text, the outcome of a grid row, the raised timer resolution.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jobs/session.h"
#include "link/link_library.h"
#include "link/wire_register.h"

constexpr int kConnectTries = 6; // ClientConnectEx2 calls in a row, first and re-connection
constexpr int kSendTries = 6;    // SendRegisterEx2 calls in a row while refused
// Reconnections for one slot: a link that is lost again at every resend of the same slot
// would otherwise keep the loop reconnecting for ever.
constexpr int kReconnectsPerPayload = 6;
constexpr int kLinkTimeLimit = 10;          // the integer the communication library gets as limit
constexpr int kAddressBufferSize = 20;      // a worker's copy of IpAddress: 19 characters
constexpr int kProgressTextSize = 30;       // "%d %% (%d / %d)": at most 29 characters
constexpr unsigned kPacingMilliseconds = 5; // after every accepted register or chunk
constexpr unsigned kCloseDelayMilliseconds = 500;

// Master addresses are two digits: anything else cannot prefix a register, select a
// ScaleProgress entry or name a log, so such a scale is never contacted.
inline bool ValidMasterAddress(int masterAddress) {
    return masterAddress >= 0 && masterAddress < kProgressEntries;
}

// IpAddress cut to 19 characters (empty when the host passed none).
void CopyScaleAddress(const ScaleConfig& scale, char (&address)[kAddressBufferSize]);

// Whether the progress text is shown after a register (or chunk) has been accepted.
bool ProgressTextDue(int percent, int lastShownPercent, int sent, int total);
// "%d %% (%d / %d)", bounded by size.
void FormatProgressText(char* buffer, size_t size, int percent, int sent, int total);
// Formats the progress text and, while the window is active, writes it into column 4 of the
// row and repaints the grid.
void ShowProgressText(int row, int percent, int sent, int total);
// While the window is active: the outcome text into column 5 of the row ("OK", "CONN_ERROR",
// "SEND_ERROR", "No Wirex.dll"), its row colour, and a repaint.
void ShowRowOutcome(int row, WorkerResult result);

// What every worker checks before it connects: the binding is loaded and the scale's address
// has two digits. WorkerOk when it may go on; otherwise the row shows the outcome, the library
// is released and the result is the worker's (WorkerNoLibrary or WorkerConnectFailed).
WorkerResult CheckLinkAndAddress(LinkLibrary& link, const ScaleConfig& scale, int row);

// Up to kConnectTries calls of ClientConnectEx2 without pause, stopping at the first result
// greater than 0. Returns the last result.
int ConnectWithTries(LinkLibrary& link, const char* ip, int port, const char* logsPath);

enum class PayloadOutcome {
    Accepted,        // the library answered 1
    PassedOver,      // any answer but 1, 0, -1, -3, -4, -5: the payload is skipped
    Refused,         // still 0 or -1 after kSendTries calls
    ReconnectFailed, // the link was lost and could not be made again
};
// Sends one payload: up to kSendTries calls while the answer is 0 or -1. A lost link (-3, -4,
// -5) closes the lost connection and reconnects on TxPort (the last connect result replaces
// `connection`), then
// the payload is sent again with fresh tries, at most kReconnectsPerPayload times.
PayloadOutcome SendPayload(LinkLibrary& link, int& connection, const ScaleConfig& scale,
                           const char* data, int length, uint8_t rangeMode);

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

// Thread routine of a register send; the argument is the address of the scale's index.
unsigned long ScaleThread(void* indexAddress);
// One scale's register send: bind, connect on RxPort, send every slot, close, show and return
// the outcome.
WorkerResult SendToScale(const ScaleConfig& scale, const RegisterSlot* registers, int registerTotal,
                         const int* indexAddress);
// The send loop: 1 when it went through every slot, 0 when it gave up.
int SendRegisters(LinkLibrary& link, int& connection, const ScaleConfig& scale,
                  const RegisterSlot* registers, int registerTotal, const int* indexAddress);

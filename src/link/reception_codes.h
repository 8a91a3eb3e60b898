// The results of the reception entry points by name; docs/results.md lists the same names beside
// the numbers. A read that fails with an answer of its own (-1, -2, -4, 2 ...) returns that answer,
// which has no name here.
#pragma once

#include <cstdint>

enum ReceptionCode : int32_t {
    // ReadRegister and ReadRegisterEx
    ReceiveGotRegister = 1, // a register is in the host's buffer; the server stays open
    ReceiveNothing = 0,     // nothing received, nobody connected, or a negative socket
    // The connection was lost, or another failure ended the call (the communication library
    // cannot be bound, or a second refusal to close because messages are pending).
    ReceiveLinkLost = -9,
    // Opening the server failed: ServerConnectToEx2 answered -1 ... -5, or another negative value.
    ReceiveOpenFailed1 = -11,
    ReceiveOpenFailed2 = -12,
    ReceiveOpenFailed3 = -13,
    ReceiveOpenFailed4 = -14,
    ReceiveOpenFailed5 = -15,
    ReceiveOpenFailedOther = -19,
    // Closing the server failed: ServerCloseEx2 answered -1 ... -5, or another negative value.
    ReceiveCloseFailed1 = -21,
    ReceiveCloseFailed2 = -22,
    ReceiveCloseFailed3 = -23,
    ReceiveCloseFailed4 = -24,
    ReceiveCloseFailed5 = -25,
    ReceiveCloseFailedOther = -29,

    // CancelReadRegister
    CancelStopped = 31,  // stopped, or there was nothing to stop
    CancelFailed1 = -31, // StopReceiving answered -1
    CancelFailed2 = -32, // StopReceiving answered -2
    // StopReceiving answered anything else, or the communication library cannot be bound
    CancelFailedOther = -39,
};

// The code of a failed opening for ServerConnectToEx2's negative `answer`.
constexpr ReceptionCode OpenFailureCode(int32_t answer) {
    return answer >= -5 ? static_cast<ReceptionCode>(ReceiveOpenFailed1 + 1 + answer)
                        : ReceiveOpenFailedOther;
}

// The code of a failed closing for ServerCloseEx2's negative `answer`.
constexpr ReceptionCode CloseFailureCode(int32_t answer) {
    return answer >= -5 ? static_cast<ReceptionCode>(ReceiveCloseFailed1 + 1 + answer)
                        : ReceiveCloseFailedOther;
}

// The code of CancelReadRegister for StopReceiving's `answer`.
constexpr ReceptionCode CancelCode(int32_t answer) {
    switch (answer) {
    case 1:
        return CancelStopped;
    case -1:
        return CancelFailed1;
    case -2:
        return CancelFailed2;
    default:
        return CancelFailedOther;
    }
}

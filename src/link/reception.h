// Receiving registers that a scale sends: one register per ReadRegister call, on a server socket
// that the host keeps between calls. The steps below raise the three exception types; only the
// exported functions turn them into result codes.
#pragma once

#include <cstdint>

#include "encoding/register_slot.h"

// The process-wide state of reception: the acknowledgement mode, which ReadRegisterEx sets for
// the rest of the process, and the code that goes with a raised exception.
struct ReceptionState {
    int32_t ackMode = 0;
    int32_t linkError = 0;
};
extern ReceptionState reception;

// Thrown and caught by value; they carry nothing. Where a code goes with them, it is in
// reception.linkError.
class PendingMessagesException {};
class OpenServerException {};
class CloseServerException {};

// What the library answers every read with while reception.ackMode is set.
constexpr uint8_t kAckByte = 6;

// The register of the last read, copied into the host's buffer only when the read gave 1.
extern uint8_t receiveBuffer[kRegisterTextSize];

// Opens the server (one ServerConnectToEx2 call): a positive socket, or 0. A negative answer
// sets linkError (-11 to -15, -19) and raises OpenServerException.
int32_t OpenReceiveServer(int64_t a3, int32_t a4, int64_t a5, int32_t a6, int32_t a7,
                          const char* a8);
// One read (ReadRegisterEx2) into `buffer`, the acknowledgement in ack mode, and closing the
// server after a failed read. 1 when a register is in `buffer`; otherwise `buffer` holds 130
// zero bytes and the result is the read's answer, or -9 for a lost connection.
int32_t ReceiveRegister(int32_t socket, uint8_t* buffer, int32_t a7, const char* a8);
// ServerCloseEx2 with `mode` (0 or 1), two attempts. Raises PendingMessagesException for 2, and
// CloseServerException with linkError -21 to -25 or -29 for a negative answer.
int32_t CloseReceiveServer(int32_t socket, int32_t mode, const char* a8);

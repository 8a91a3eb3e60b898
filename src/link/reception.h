// Receiving registers that a scale sends: one register per ReadRegister call, on a server socket
// that the host keeps between calls. The steps raise ReceptionError; ReadOneRegister turns it into
// the call's result code (reception_codes.h). The exported functions are in api/reception_api.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "encoding/register_slot.h"
#include "link/link_library.h"
#include "link/reception_codes.h"

// What the library answers every read with once acknowledgement is switched on.
constexpr uint8_t kAckByte = 6;

// The host's arguments of one read after the socket and the buffer, named as the header names
// them. They go to the communication library unchanged.
struct ReceptionArguments {
    int64_t listenAddress = 0; // for the stand-in: the address of the listening address text
    int32_t port = 0;
    int64_t senderAddress = 0;  // for the stand-in: the address of the only sender's address text
    int32_t connectSeconds = 0; // the wait for a sender
    int32_t readSeconds = 0;    // the wait for each register
    const char* logPath = nullptr;
};

// The one failure that a reception step raises. `code` is the result with which it ends the call.
// `messagesPending` marks a closing that was refused because messages are pending: after the
// first read of a call that means one more read, and only when the second read meets it too does
// it end the call, with its code ReceiveLinkLost.
struct ReceptionError {
    ReceptionCode code;
    bool messagesPending = false;
};

// Acknowledgement mode: once ReadRegisterEx has turned it on, every later read of the process
// acknowledges, ReadRegister's included, as the host sees it. The only reception state that
// lives from one host call to the next besides the host's own socket value.
void EnableReceptionAck();
bool ReceptionAckEnabled();

// The binding of the communication library for one reception call. It binds at the first step
// that uses the library, so a call that needs none (a negative socket) binds nothing and prints
// nothing, and a call binds at most once. Its module reference goes when the call ends, but the
// module itself stays loaded for the rest of the process (LinkLibrary::Lifetime::StayLoaded):
// the server socket lives on in the library from one host call to the next, and a read that waits
// on one thread while another thread's cancel ends never runs unloaded code.
class ReceptionLink {
  public:
    // The bound library. Raises ReceptionError with ReceiveLinkLost when it cannot be bound
    // (the binding has then printed its message).
    LinkLibrary& Bound();

  private:
    std::optional<LinkLibrary> link_;
};

// One ReadRegister call: opens the server when *socket is 0, reads one register into `buffer`
// and closes the server after a failed read. Returns the call's result: a ReceptionError ends in
// its code here; anything else unexpected is left to the exported function's guard.
int32_t ReadOneRegister(int32_t* socket, uint8_t* buffer, const ReceptionArguments& arguments);

// One CancelReadRegister call: StopReceiving on a positive *socket, whose value is only read.
ReceptionCode CancelReception(const int32_t* socket, const char* logPath);

// --- the steps of ReadOneRegister, each using the call's binding -------------------------------

// Opens the server (one ServerConnectToEx2 call): a positive socket, or 0. A negative answer
// raises ReceptionError with ReceiveOpenFailed1 ... 5 or ReceiveOpenFailedOther.
int32_t OpenReceiveServer(ReceptionLink& link, const ReceptionArguments& arguments);
// One read (ReadRegisterEx2) into `buffer`, the acknowledgement in ack mode, and closing the
// server after a failed read. 1 when a register is in `buffer`; otherwise `buffer` holds 130
// zero bytes and the result is the read's answer, or ReceiveLinkLost for a lost connection.
int32_t ReceiveRegister(ReceptionLink& link, int32_t socket, uint8_t* buffer, int32_t readSeconds,
                        const char* logPath);
// ServerCloseEx2 with `mode` (0 or 1), two attempts. Raises ReceptionError marked messagesPending
// for 2, and ReceptionError with ReceiveCloseFailed1 ... 5 or ReceiveCloseFailedOther for a
// negative answer.
int32_t CloseReceiveServer(ReceptionLink& link, int32_t socket, int32_t mode, const char* logPath);

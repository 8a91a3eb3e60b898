// Register reception: one ReadRegister or ReadRegisterEx call and CancelReadRegister.
#include "link/reception.h"

#include <cstring>

#include "platform/platform.h"

ReceptionState reception;

LinkLibrary& ReceptionLink::Bound() {
    if (!link_) link_.emplace(LinkLibrary::Lifetime::StayLoaded);
    // A step that cannot bind the communication library calls nothing; the call then ends like
    // any other unexpected failure.
    if (link_->status != LinkLibrary::Loaded) throw ReceptionError{ReceiveLinkLost};
    return *link_;
}

namespace {

// --- the host's socket value -------------------------------------------------------------------

// CancelReadRegister reads the host's socket value on another thread while ReadRegister may
// write it, so both sides access it atomically.
int32_t LoadSocket(const int32_t* socket) {
    return __atomic_load_n(socket, __ATOMIC_ACQUIRE);
}
void StoreSocket(int32_t* socket, int32_t value) {
    __atomic_store_n(socket, value, __ATOMIC_RELEASE);
}

// The second read after ServerCloseEx2 refused to close because messages were pending. Its result
// goes back unchanged and nothing is closed. Its own failures end the call in the same terms as
// the first read's: the closing's code after a failed closing, ReceiveLinkLost for anything else,
// including a second refusal to close (there is no third read). The socket keeps its value in
// every case.
int32_t ReadAgainAfterPendingMessages(ReceptionLink& link, int32_t socket, uint8_t* buffer,
                                      int32_t a7, const char* a8) {
    try {
        return ReceiveRegister(link, socket, buffer, a7, a8);
    } catch (const ReceptionError& e) {
        return e.code;
    }
}

} // namespace

int32_t ReadOneRegister(int32_t* socket, uint8_t* buffer, int64_t a3, int32_t a4, int64_t a5,
                        int32_t a6, int32_t a7, const char* a8) {
    ReceptionLink link;
    try {
        if (LoadSocket(socket) == 0)
            StoreSocket(socket, OpenReceiveServer(link, a3, a4, a5, a6, a7, a8));
        const int32_t current = LoadSocket(socket);
        if (current <= 0) return ReceiveNothing;
        const int32_t r = ReceiveRegister(link, current, buffer, a7, a8);
        if (r == ReceiveGotRegister) return r;
        if (r != ReceiveNothing) link.Bound().StopReceiving(current, a8);
        platform::CloseSocket(current);
        StoreSocket(socket, 0);
        return r;
    } catch (const ReceptionError& e) {
        // A failed opening leaves 0 in the socket, a failed closing the unclosed socket.
        if (!e.messagesPending) return e.code;
    }
    return ReadAgainAfterPendingMessages(link, LoadSocket(socket), buffer, a7, a8);
}

// 31 when the waiting reception was told to stop (or there is none), -31 and -32 for the stop's
// own failures, -39 for any other answer. A communication library that cannot be bound answers
// -39 as well: nothing was stopped, and the host must not take it for done.
ReceptionCode CancelReception(const int32_t* socket, const char* a8) {
    const int32_t current = LoadSocket(socket);
    if (current <= 0) return CancelStopped;
    ReceptionLink link;
    try {
        return CancelCode(link.Bound().StopReceiving(current, a8));
    } catch (const ReceptionError&) {
        return CancelFailedOther;
    }
}

// --- the steps ---------------------------------------------------------------------------------

int32_t OpenReceiveServer(ReceptionLink& link, int64_t a3, int32_t a4, int64_t a5, int32_t a6,
                          int32_t a7, const char* a8) {
    // One call: a refusal is not tried again here; the host's next call opens anew.
    const int32_t r = link.Bound().ServerConnectToEx2(a3, a4, a5, a6, a8, a7);
    if (r >= 0) return r;
    throw ReceptionError{OpenFailureCode(r)};
}

int32_t ReceiveRegister(ReceptionLink& link, int32_t socket, uint8_t* buffer, int32_t a7,
                        const char* a8) {
    std::memset(reception.receiveBuffer, 0, sizeof reception.receiveBuffer);
    std::memset(buffer, 0, kReceivedRegisterSize);
    LinkLibrary& wirex = link.Bound();
    int32_t length = kReceivedRegisterSize;
    const int32_t r = wirex.ReadRegisterEx2(
        socket, reinterpret_cast<char*>(reception.receiveBuffer), &length, a8, a7, 0);
    // The sender takes the acknowledgement as delivery and may drop its copy of the register,
    // so only a register that is now the host's is acknowledged: nothing, a register cut to
    // the buffer, garbage or a failed link get no ACK and the sender keeps its register.
    if (reception.ackMode.load() && r == 1) {
        const char ack = static_cast<char>(kAckByte);
        wirex.SendRegisterEx2(socket, &ack, 1, "", 2, 0);
    }
    switch (r) {
    case 1:
        std::memcpy(buffer, reception.receiveBuffer, kReceivedRegisterSize);
        return ReceiveGotRegister;
    case -1:
        CloseReceiveServer(link, socket, 0, a8);
        return -1;
    case -2:
        CloseReceiveServer(link, socket, 1, a8);
        return -2;
    case -3:
    case -5: // the connection is lost
        CloseReceiveServer(link, socket, 1, a8);
        CloseReceiveServer(link, socket, 0, a8);
        return ReceiveLinkLost;
    default:
        return r;
    }
}

int32_t CloseReceiveServer(ReceptionLink& link, int32_t socket, int32_t mode, const char* a8) {
    if (socket <= 0) return 1;
    LinkLibrary& wirex = link.Bound();
    int32_t r = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        r = wirex.ServerCloseEx2(socket, mode, a8);
        if (r == 1) return 1;
        if (r == 2) throw ReceptionError{ReceiveLinkLost, true};
        if (r < 0) throw ReceptionError{CloseFailureCode(r)};
        // 0 or above 2: one more attempt
    }
    return r;
}

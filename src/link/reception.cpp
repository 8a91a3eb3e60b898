// Register reception: one ReadRegister or ReadRegisterEx call and CancelReadRegister.
#include "link/reception.h"

#include <cstring>

#include <atomic>

#include "platform/platform.h"

namespace {

std::atomic<int32_t> receptionAck{0};

} // namespace

void EnableReceptionAck() {
    receptionAck = 1;
}

bool ReceptionAckEnabled() {
    return receptionAck.load() != 0;
}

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
                                      const ReceptionArguments& arguments) {
    try {
        return ReceiveRegister(link, socket, buffer, arguments.readSeconds, arguments.logPath);
    } catch (const ReceptionError& e) {
        return e.code;
    }
}

} // namespace

int32_t ReadOneRegister(int32_t* socket, uint8_t* buffer, const ReceptionArguments& arguments) {
    ReceptionLink link;
    const char* logPath = arguments.logPath;
    try {
        if (LoadSocket(socket) == 0) StoreSocket(socket, OpenReceiveServer(link, arguments));
        const int32_t current = LoadSocket(socket);
        if (current <= 0) return ReceiveNothing;
        const int32_t r = ReceiveRegister(link, current, buffer, arguments.readSeconds, logPath);
        if (r == ReceiveGotRegister) return r;
        if (r != ReceiveNothing) link.Bound().StopReceiving(current, logPath);
        platform::CloseSocket(current);
        StoreSocket(socket, 0);
        return r;
    } catch (const ReceptionError& e) {
        // A failed opening leaves 0 in the socket, a failed closing the unclosed socket.
        if (!e.messagesPending) return e.code;
    }
    return ReadAgainAfterPendingMessages(link, LoadSocket(socket), buffer, arguments);
}

// 31 when the waiting reception was told to stop (or there is none), -31 and -32 for the stop's
// own failures, -39 for any other answer. A communication library that cannot be bound answers
// -39 as well: nothing was stopped, and the host must not take it for done.
ReceptionCode CancelReception(const int32_t* socket, const char* logPath) {
    const int32_t current = LoadSocket(socket);
    if (current <= 0) return CancelStopped;
    ReceptionLink link;
    try {
        return CancelCode(link.Bound().StopReceiving(current, logPath));
    } catch (const ReceptionError&) {
        return CancelFailedOther;
    }
}

// --- the steps ---------------------------------------------------------------------------------

int32_t OpenReceiveServer(ReceptionLink& link, const ReceptionArguments& arguments) {
    // One call: a refusal is not tried again here; the host's next call opens anew.
    const int32_t r = link.Bound().ServerConnectToEx2(
        arguments.listenAddress, arguments.port, arguments.senderAddress, arguments.connectSeconds,
        arguments.logPath, arguments.readSeconds);
    if (r >= 0) return r;
    throw ReceptionError{OpenFailureCode(r)};
}

int32_t ReceiveRegister(ReceptionLink& link, int32_t socket, uint8_t* buffer, int32_t readSeconds,
                        const char* logPath) {
    // The read lands here first: the host's buffer gets the register only when the read gave 1.
    char received[kRegisterTextSize] = {};
    std::memset(buffer, 0, kRegisterTextSize);
    LinkLibrary& wirex = link.Bound();
    int32_t length = kRegisterTextSize;
    const int32_t r = wirex.ReadRegisterEx2(socket, received, &length, logPath, readSeconds, 0);
    // The sender takes the acknowledgement as delivery and may drop its copy of the register,
    // so only a register that is now the host's is acknowledged: nothing, a register cut to
    // the buffer, garbage or a failed link get no ACK and the sender keeps its register.
    if (ReceptionAckEnabled() && r == 1) {
        const char ack = static_cast<char>(kAckByte);
        wirex.SendRegisterEx2(socket, &ack, 1, "", 2, 0);
    }
    switch (r) {
    case 1:
        std::memcpy(buffer, received, kRegisterTextSize);
        return ReceiveGotRegister;
    case -1:
        CloseReceiveServer(link, socket, 0, logPath);
        return -1;
    case -2:
        CloseReceiveServer(link, socket, 1, logPath);
        return -2;
    case -3:
    case -5: // the connection is lost
        CloseReceiveServer(link, socket, 1, logPath);
        CloseReceiveServer(link, socket, 0, logPath);
        return ReceiveLinkLost;
    default:
        return r;
    }
}

int32_t CloseReceiveServer(ReceptionLink& link, int32_t socket, int32_t mode, const char* logPath) {
    if (socket <= 0) return 1;
    LinkLibrary& wirex = link.Bound();
    int32_t r = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        r = wirex.ServerCloseEx2(socket, mode, logPath);
        if (r == 1) return 1;
        if (r == 2) throw ReceptionError{ReceiveLinkLost, true};
        if (r < 0) throw ReceptionError{CloseFailureCode(r)};
        // 0 or above 2: one more attempt
    }
    return r;
}

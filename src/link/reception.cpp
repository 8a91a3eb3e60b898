// Register reception: ReadRegister, ReadRegisterEx and CancelReadRegister.
#include "link/reception.h"

#include <cstring>

#include "kestrolan.h"
#include "link/link_library.h"
#include "platform/platform.h"

ReceptionState reception;
uint8_t receiveBuffer[kRegisterTextSize] = {};

namespace {

// A step that cannot bind the communication library calls nothing; the call then ends like any
// other unexpected failure.
class LinkUnavailable {};

// Every step binds on its own and never releases the module: the server socket lives on from one
// host call to the next, so the communication library stays loaded once it has been bound.
struct ReceptionLink : LinkLibrary {
    ReceptionLink() : LinkLibrary(Lifetime::StayLoaded) {}
};

void RequireLoaded(const ReceptionLink& link) {
    if (link.status != LinkLibrary::Loaded) throw LinkUnavailable();
}

// --- the host's socket value -------------------------------------------------------------------

// CancelReadRegister reads the host's socket value on another thread while ReadRegister may
// write it, so both sides access it atomically.
int32_t LoadSocket(const int32_t* socket) {
    return __atomic_load_n(socket, __ATOMIC_ACQUIRE);
}
void StoreSocket(int32_t* socket, int32_t value) {
    __atomic_store_n(socket, value, __ATOMIC_RELEASE);
}

int32_t OpenFailureCode(int32_t answer) {
    return answer >= -5 ? -10 + answer : -19;
}
int32_t CloseFailureCode(int32_t answer) {
    return answer >= -5 ? -20 + answer : -29;
}

void StopServer(int32_t socket, const char* a8) {
    ReceptionLink link;
    RequireLoaded(link);
    link.StopReceiving(socket, a8);
}

// The second read after ServerCloseEx2 refused to close because messages were pending. Its result
// goes back unchanged and nothing is closed. Its own failures end the call in the same terms as
// the first read's: linkError after a failed closing, -9 for anything else, including a second
// refusal to close (there is no third read). The socket keeps its value in every case.
int32_t ReadAgainAfterPendingMessages(int32_t socket, uint8_t* buffer, int32_t a7, const char* a8) {
    try {
        return ReceiveRegister(socket, buffer, a7, a8);
    } catch (CloseServerException) {
        return reception.linkError;
    } catch (...) {
        return -9;
    }
}

int32_t ReadOneRegister(int32_t* socket, uint8_t* buffer, int64_t a3, int32_t a4, int64_t a5,
                        int32_t a6, int32_t a7, const char* a8) {
    try {
        if (LoadSocket(socket) == 0) StoreSocket(socket, OpenReceiveServer(a3, a4, a5, a6, a7, a8));
        const int32_t current = LoadSocket(socket);
        if (current <= 0) return 0;
        const int32_t r = ReceiveRegister(current, buffer, a7, a8);
        if (r == 1) return 1;
        if (r != 0) StopServer(current, a8);
        platform::CloseSocket(current);
        StoreSocket(socket, 0);
        return r;
    } catch (PendingMessagesException) {
        return ReadAgainAfterPendingMessages(LoadSocket(socket), buffer, a7, a8);
    } catch (OpenServerException) {
        return reception.linkError;
    } catch (CloseServerException) {
        return reception.linkError;
    } catch (...) {
        return -9;
    }
}

} // namespace

// --- the steps ---------------------------------------------------------------------------------

int32_t OpenReceiveServer(int64_t a3, int32_t a4, int64_t a5, int32_t a6, int32_t a7,
                          const char* a8) {
    ReceptionLink link;
    RequireLoaded(link);
    // One call: a refusal is not tried again here; the host's next call opens anew.
    const int32_t r = link.ServerConnectToEx2(a3, a4, a5, a6, a8, a7);
    if (r >= 0) return r;
    reception.linkError = OpenFailureCode(r);
    throw OpenServerException();
}

int32_t ReceiveRegister(int32_t socket, uint8_t* buffer, int32_t a7, const char* a8) {
    std::memset(receiveBuffer, 0, sizeof receiveBuffer);
    std::memset(buffer, 0, kRegisterTextSize);
    ReceptionLink link;
    RequireLoaded(link);
    int32_t length = kRegisterTextSize;
    const int32_t r =
        link.ReadRegisterEx2(socket, reinterpret_cast<char*>(receiveBuffer), &length, a8, a7, 0);
    // The sender takes the acknowledgement as delivery and may drop its copy of the register,
    // so only a register that is now the host's is acknowledged: nothing, a register cut to
    // the buffer, garbage or a failed link get no ACK and the sender keeps its register.
    if (reception.ackMode && r == 1) {
        const char ack = static_cast<char>(kAckByte);
        link.SendRegisterEx2(socket, &ack, 1, "", 2, 0);
    }
    switch (r) {
    case 1:
        std::memcpy(buffer, receiveBuffer, kRegisterTextSize);
        return 1;
    case -1:
        CloseReceiveServer(socket, 0, a8);
        return -1;
    case -2:
        CloseReceiveServer(socket, 1, a8);
        return -2;
    case -3:
    case -5: // the connection is lost
        CloseReceiveServer(socket, 1, a8);
        CloseReceiveServer(socket, 0, a8);
        return -9;
    default:
        return r;
    }
}

int32_t CloseReceiveServer(int32_t socket, int32_t mode, const char* a8) {
    if (socket <= 0) return 1;
    ReceptionLink link;
    RequireLoaded(link);
    int32_t r = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        r = link.ServerCloseEx2(socket, mode, a8);
        if (r == 1) return 1;
        if (r == 2) throw PendingMessagesException();
        if (r < 0) {
            reception.linkError = CloseFailureCode(r);
            throw CloseServerException();
        }
        // 0 or above 2: one more attempt
    }
    return r;
}

// --- exported functions ------------------------------------------------------------------------

extern "C" KESTROLAN_API int32_t ReadRegister(int32_t* socket, uint8_t* buffer, int64_t a3,
                                              int32_t a4, int64_t a5, int32_t a6, int32_t a7,
                                              const char* a8) {
    return ReadOneRegister(socket, buffer, a3, a4, a5, a6, a7, a8);
}

extern "C" KESTROLAN_API int32_t ReadRegisterEx(int32_t* socket, uint8_t* buffer, int64_t a3,
                                                int32_t a4, int64_t a5, int32_t a6, int32_t a7,
                                                const char* a8) {
    reception.ackMode = 1;
    return ReadOneRegister(socket, buffer, a3, a4, a5, a6, a7, a8);
}

// 31 when the waiting reception was told to stop (or there is none), -31 and -32 for the stop's
// own failures, -39 for any other answer. A communication library that cannot be bound answers
// -39 as well: nothing was stopped, and the host must not take it for done.
extern "C" KESTROLAN_API int32_t CancelReadRegister(const int32_t* socket, const char* a8) {
    try {
        const int32_t current = LoadSocket(socket);
        if (current <= 0) return 31;
        ReceptionLink link;
        if (link.status != LinkLibrary::Loaded) return -39;
        switch (link.StopReceiving(current, a8)) {
        case 1:
            return 31;
        case -1:
            return -31;
        case -2:
            return -32;
        default:
            return -39;
        }
    } catch (...) {
        return -39;
    }
}

// The exported reception functions: each hands its arguments to the reception in link/ and keeps
// every exception inside the library.
#include "kestrolan.h"
#include "link/reception.h"

namespace {

int32_t GuardedRead(int32_t* socket, uint8_t* buffer, const ReceptionArguments& arguments) {
    try {
        return ReadOneRegister(socket, buffer, arguments);
    } catch (...) {
        return ReceiveLinkLost;
    }
}

} // namespace

extern "C" KESTROLAN_API int32_t KESTROLAN_CALL ReadRegister(
    int32_t* socket, uint8_t* buffer, int64_t listenAddress, int32_t port, int64_t senderAddress,
    int32_t connectSeconds, int32_t readSeconds, const char* logPath) {
    return GuardedRead(socket, buffer,
                       {listenAddress, port, senderAddress, connectSeconds, readSeconds, logPath});
}

// Acknowledgement mode is turned on before the read and stays on for the rest of the process.
extern "C" KESTROLAN_API int32_t KESTROLAN_CALL ReadRegisterEx(
    int32_t* socket, uint8_t* buffer, int64_t listenAddress, int32_t port, int64_t senderAddress,
    int32_t connectSeconds, int32_t readSeconds, const char* logPath) {
    EnableReceptionAck();
    return GuardedRead(socket, buffer,
                       {listenAddress, port, senderAddress, connectSeconds, readSeconds, logPath});
}

extern "C" KESTROLAN_API int32_t KESTROLAN_CALL CancelReadRegister(const int32_t* socket,
                                                                   const char* logPath) {
    try {
        return CancelReception(socket, logPath);
    } catch (...) {
        return CancelFailedOther;
    }
}

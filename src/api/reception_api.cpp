// The exported reception functions: each hands its arguments to the reception in link/ and keeps
// every exception inside the library.
#include "kestrolan.h"
#include "link/reception.h"

extern "C" KESTROLAN_API int32_t ReadRegister(int32_t* socket, uint8_t* buffer, int64_t a3,
                                              int32_t a4, int64_t a5, int32_t a6, int32_t a7,
                                              const char* a8) {
    try {
        return ReadOneRegister(socket, buffer, a3, a4, a5, a6, a7, a8);
    } catch (...) {
        return ReceiveLinkLost;
    }
}

// Acknowledgement mode is turned on before the read and stays on for the rest of the process.
extern "C" KESTROLAN_API int32_t ReadRegisterEx(int32_t* socket, uint8_t* buffer, int64_t a3,
                                                int32_t a4, int64_t a5, int32_t a6, int32_t a7,
                                                const char* a8) {
    reception.ackMode = 1;
    try {
        return ReadOneRegister(socket, buffer, a3, a4, a5, a6, a7, a8);
    } catch (...) {
        return ReceiveLinkLost;
    }
}

extern "C" KESTROLAN_API int32_t CancelReadRegister(const int32_t* socket, const char* a8) {
    try {
        return CancelReception(socket, a8);
    } catch (...) {
        return CancelFailedOther;
    }
}

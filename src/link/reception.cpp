#include "kestrolan.h"

// Not built yet.
extern "C" int32_t ReadRegister(int32_t*, uint8_t*, int64_t, int32_t, int64_t, int32_t, int32_t,
                                const char*) {
    return -9;
}
extern "C" int32_t ReadRegisterEx(int32_t*, uint8_t*, int64_t, int32_t, int64_t, int32_t, int32_t,
                                  const char*) {
    return -9;
}
extern "C" int32_t CancelReadRegister(const int32_t*, const char*) { return 31; }

#include "kestrolan.h"

// Not built yet.
extern "C" const char* MultiImageSendBytes(const ScaleConfig*, int32_t, const uint8_t*, int32_t,
                                           int32_t, int32_t) {
    return "";
}

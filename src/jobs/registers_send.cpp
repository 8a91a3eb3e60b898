#include "kestrolan.h"

// Not built yet.
extern "C" const char* RegistersSend(const ScaleConfig*, int32_t, const RegisterElement*, int32_t,
                                     int32_t, int32_t) {
    return "";
}

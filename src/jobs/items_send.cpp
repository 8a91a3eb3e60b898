#include "kestrolan.h"

// Not built yet.
extern "C" const char* ItemsSend(const ScaleConfig*, int32_t, const ItemRecord*, int32_t, int32_t,
                                 int32_t) {
    return "";
}

extern "C" const char* ItemsSend2(const ScaleConfig*, int32_t, const ExtendedItemRecord*, int32_t,
                                  int32_t, int32_t) {
    return "";
}

#include "encoding/wire_register.h"

#include <cstdio>
#include <cstring>

namespace {

bool ChineseCodePage(unsigned codePage) {
    return codePage == 936 || codePage == 950;
}

} // namespace

uint8_t RangeModeFor(const ScaleConfig& scale, unsigned codePage) {
    if (ChineseCodePage(codePage)) return 0;
    if (scale.Model && std::strcmp(scale.Model, "500RANGE") == 0) return 0;
    return 1;
}

void BuildWireRegister(const RegisterSlot& slot, const ScaleConfig& scale, unsigned codePage,
                       char* wire) {
    // Positions 2 to 129 carry slot characters 0 to 127; 128 and 129 never go out.
    constexpr size_t kBody = kRegisterTextSize - 2;
    std::memset(wire, '0', kRegisterTextSize);
    char address[3];
    std::snprintf(address, sizeof address, "%02d", scale.MasterAddress);
    std::memcpy(wire, address, 2);
    size_t length = strnlen(slot.text, kBody);
    std::memcpy(wire + 2, slot.text, length);
    bool x4 = length >= 2 && slot.text[0] == 'X' && slot.text[1] == '4';
    bool l2 = length >= 2 && slot.text[0] == 'L' && slot.text[1] == '2';
    if (x4 || (l2 && ChineseCodePage(codePage))) {
        // Two characters only: a group outside 0 to 99 keeps the first two of its digits.
        char group[3];
        std::snprintf(group, sizeof group, "%02d", scale.Group);
        wire[4] = group[0];
        wire[5] = group[1] ? group[1] : '0';
    }
}

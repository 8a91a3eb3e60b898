// The register as one scale receives it: the slot's text behind the scale's address, and the
// range mode its send loop passes along. Shared by the send loop and the dry run of the host.
#pragma once

#include <cstdint>

#include "encoding/register_slot.h"
#include "kestrolan.h"

// 0 on code pages 936 and 950 or for the model "500RANGE" exactly; 1 otherwise.
uint8_t RangeModeFor(const ScaleConfig& scale, unsigned codePage);
// The 130 characters that go on the wire for a slot: the master address, the slot's text up
// to its position 127 (the group replacing positions 4 and 5 of "X4" registers, and of "L2"
// registers on code pages 936 and 950), '0' in every position left over. `wire` receives
// exactly kRegisterTextSize characters, no terminator.
void BuildWireRegister(const RegisterSlot& slot, const ScaleConfig& scale, unsigned codePage,
                       char* wire);

// The wire form of a register slot for one scale: what the send loop puts on the wire, what the
// host's dry run shows and what a sync's ledger hashes, built by this one function so that they
// can never differ; and the range mode that the send loop passes along with it.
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

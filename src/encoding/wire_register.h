// The wire form of a register slot for one scale: what the send loop puts on the wire and what
// a sync's ledger hashes, built by this one function so that the two can never differ.
#pragma once

#include "encoding/register_slot.h"
#include "kestrolan.h"

// The 130 characters that go on the wire for a slot: the master address, the slot's text up
// to its position 127 (the group replacing positions 4 and 5 of "X4" registers, and of "L2"
// registers on code pages 936 and 950), '0' in every position left over. `wire` receives
// exactly kRegisterTextSize characters, no terminator.
void BuildWireRegister(const RegisterSlot& slot, const ScaleConfig& scale, unsigned codePage,
                       char* wire);

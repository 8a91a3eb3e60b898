// The slot tables of the register and item entry points. The entry points fill the job's table
// with these; the host's dry run prepares the same table without sending it.
#pragma once

#include <cstdint>
#include <vector>

#include "encoding/encoding_warnings.h"
#include "encoding/register_slot.h"
#include "kestrolan.h"

// RegistersSend and RegistersSend2: each element's text, at most 130 characters, into its slot
// (zero-filled beyond); a missing text is an empty register.
void FillRegisterSlots(const RegisterElement* registers, RegisterSlot* slots, int32_t total);
// ItemsSend: the "AGM" register of each item; values cut to their fields are told to `warnings`
// when it is given.
void FillItemSlots(const ItemRecord* items, RegisterSlot* slots, int32_t total,
                   EncodingWarnings* warnings = nullptr);

// The whole table of each entry point, as the job would send it to every scale; empty when the
// job would send nothing.
std::vector<RegisterSlot> PrepareRegisterSlots(const RegisterElement* registers, int32_t count);
std::vector<RegisterSlot> PrepareItemSlots(const ItemRecord* items, int32_t count);
// ItemsSend2, under the code page the send would use.
std::vector<RegisterSlot> PrepareExtendedItemSlots(const ExtendedItemRecord* items, int32_t count,
                                                   unsigned codePage);

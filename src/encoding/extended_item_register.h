// The registers of ItemsSend2: per item one "AG" item register (AGA, AGB or AGM) followed by
// the "X400" text registers that carry its long text in pieces of 116 bytes.
#pragma once

#include <cstdint>

#include "encoding/encoding_warnings.h"
#include "encoding/register_slot.h"
#include "kestrolan.h"

constexpr int kExtendedItemRegisterLength = 127;
constexpr int kTextRegisterLength = 128;
constexpr int kTextPieceSize = 116;   // long-text bytes per "X400" register
constexpr int kLongTextLimit = 2048;  // bytes of a long text that are sent
constexpr int kMaxTextRegisters = 18; // 2048 bytes and an ESC in pieces of 116
constexpr char kTextEnd = 27;         // ESC closes every long text on the scale

// Fills one slot with the "AG" item register of one record (127 characters and a NUL).
// Values cut to their fields are told to `warnings` when it is given.
void BuildExtendedItemRegister(RegisterSlot& slot, const ExtendedItemRecord& item,
                               EncodingWarnings* warnings = nullptr);

// The number of "X400" registers that BuildTextRegisters makes of a long text (0 to 18).
int TextRegisterCount(const char* text);

// Fills up to `room` consecutive slots with the "X400" registers of one long text and
// returns how many it filled: TextRegisterCount(text) when the room suffices. Only the first
// 2048 bytes are sent, closed by an ESC unless the last of them is one.
int BuildTextRegisters(RegisterSlot* slots, int room, const char* text, uint32_t itemCode);

// The number of text registers reserved for one long text under an ANSI code page. Outside
// code pages 936 and 950 it is TextRegisterCount; under them it weighs the text's 16-bit
// units, reserves one register for an empty text and can, for texts with many of the
// full-width punctuation units that weigh 1, come out below TextRegisterCount.
int CountTextRegisters(const char* text, unsigned codePage);

// Slots that one item's long text takes in the slot table: what the code page reserves, and
// never fewer than the text registers that are built. A slot the reservation leaves unfilled
// is sent as an empty register (address and 128 "0"), as the scales expect under 936 and 950.
int CountTextSlots(const char* text, unsigned codePage);

// The slot table of a whole ItemsSend2 job.
//
// Slot order: for each item in array order its "AG" register, then its "X400" registers in
// piece order; every item starts right after the registers built for the one before it, so
// the empty slots that the code page reserves beyond the built registers gather at the end
// of the table. Because each item reserves at least the registers it builds, the table
// always holds every built register and is never written past its end.
//
// The number of slots of the job (registerTotal), or -1 when it exceeds the 32-bit range.
int64_t CountExtendedItemSlots(const ExtendedItemRecord* items, int32_t itemCount,
                               unsigned codePage);
// Fills a zero-filled table of `room` slots and returns the number of slots it filled; the
// rest stay zero. Never writes past `room`. Values cut to their fields, and long texts beyond
// 2048 bytes, are told to `warnings` when it is given. `itemStarts` (may be null; `itemCount`
// entries) receives the slot of each item's item register; an item the room did not reach keeps
// what the entry held.
int64_t FillExtendedItemSlots(const ExtendedItemRecord* items, int32_t itemCount, unsigned codePage,
                              RegisterSlot* slots, int64_t room,
                              EncodingWarnings* warnings = nullptr, int64_t* itemStarts = nullptr);
// Counts, allocates (zero-filled, release with std::free) and fills the table. Returns false,
// with *slots null and *total 0, when there is nothing to send, the count exceeds the 32-bit
// range or the memory cannot be had.
bool BuildExtendedItemSlots(const ExtendedItemRecord* items, int32_t itemCount, unsigned codePage,
                            RegisterSlot** slots, int32_t* total);

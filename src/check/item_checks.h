// Checks of item records before they are sent: every value that the item and text registers
// would cut, clamp or show otherwise than given, and item codes that collide on the scale.
#pragma once

#include <cstdint>
#include <vector>

#include "check/findings.h"
#include "kestrolan.h"

namespace check {

// `codePage` is the ANSI code page the send would run under. `lines`, when given, holds the file
// line of each record (from 1) and has `count` entries.
void CheckItemRecords(const ItemRecord* items, int32_t count, unsigned codePage, Findings& findings,
                      const std::vector<int64_t>* lines = nullptr);
void CheckExtendedItemRecords(const ExtendedItemRecord* items, int32_t count, unsigned codePage,
                              Findings& findings, const std::vector<int64_t>* lines = nullptr);

// The first fault of a text under a code page, empty when it has none: UTF-8 sequences or
// unused bytes under 1252 (UTF-8 sequences under other single-byte code pages), a lead byte
// without its trail byte under 936 and 950.
std::string CodePageFault(const char* text, size_t length, unsigned codePage);

} // namespace check

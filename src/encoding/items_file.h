// Readers of the items text files of the configured sends: the comma-separated items file
// (ItemRecord) and the pipe-separated extended items file (ExtendedItemRecord).
#pragma once

#include <cstdint>
#include <cstdio>

#include "kestrolan.h"

// The texts of all items that one reader produced, packed one after another, each
// NUL-terminated; every record's text fields point into it. A text the line does not have is
// empty, never missing. Only ReleaseItemArrays looks inside.
struct ItemTextBlock;

// Reads the items file from an open file and closes it. Stores an array of records and the
// block of their texts (release both with ReleaseItemArrays), and returns the number of
// records. A line is one item whatever its length; it ends after an LF, or after a CR in a
// file that has no LF at all. A line that a NUL byte ends before its first field gives no item.
// Returns 0 when a line holds nothing but separators; the arrays are stored all the same. A null
// file gives 0 and leaves both pointers untouched; an empty file gives 0 and null arrays.
int32_t ReadItemsFile(std::FILE* file, ItemRecord** records, ItemTextBlock** blocks);

// Reads the extended items file from an open file (which it closes) as ReadItemsFile does, under
// the code page given: long texts are closed with an ESC unless the code page is 936.
int32_t ReadExtendedItemsStream(std::FILE* file, unsigned codePage, ExtendedItemRecord** records,
                                ItemTextBlock** blocks);

// Releases what a reader stored; null pointers are fine.
void ReleaseItemArrays(void* records, ItemTextBlock* blocks);

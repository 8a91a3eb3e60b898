// Readers of the items text files of the configured sends: the comma-separated items file
// (ItemRecord) and the pipe-separated extended items file (ExtendedItemRecord).
#pragma once

#include <cstdint>
#include <cstdio>

#include "kestrolan.h"

constexpr int kItemsLineSize = 1200;         // 1199 characters of a line and the terminator
constexpr int kExtendedItemsLineSize = 3000; // 2999 characters and the terminator

// The texts of one item; its record's text fields point into it. Zero-filled, so a text the
// line does not have is empty, never missing.
struct ItemTextBlock {
    char description[37];    // 36 characters
    char description2[37];   // 36 characters
    char dateText[11];       // 10 characters
    char secondDateText[11]; // 10 characters
    char shortText[14];      // 13 characters
    char longText[2050];     // 2048 characters, an added ESC and the terminator
};
static_assert(sizeof(ItemTextBlock) == 2160, "an item's texts take 2160 bytes");

// Reads the items file from an open file and closes it. Stores a zero-filled array of
// records and one of text blocks (record i uses block i), both allocated with std::calloc
// (release them with ReleaseItemArrays), and returns the number of records. Returns 0 when
// a line holds nothing but separators; the arrays are stored all the same. A null file gives
// 0 and leaves both pointers untouched; an empty file gives 0 and null arrays.
int32_t ReadItemsFile(std::FILE* file, ItemRecord** records, ItemTextBlock** blocks);

// Opens prefix followed by ".\kestrolanItems2.txt" (with the platform's separator) in binary
// mode and reads it as ReadItemsFile does. A file that cannot be opened, or a prefix that
// makes the path longer than 1023 characters, gives 0 and leaves both pointers untouched.
// Long texts are closed with an ESC unless the process's ANSI code page is 936.
int32_t ReadExtendedItemsFile(const char* prefix, ExtendedItemRecord** records,
                              ItemTextBlock** blocks);

// ReadExtendedItemsFile from an open file (which it closes), with the code page given.
int32_t ReadExtendedItemsStream(std::FILE* file, unsigned codePage, ExtendedItemRecord** records,
                                ItemTextBlock** blocks);

// Releases what a reader stored; null pointers are fine.
void ReleaseItemArrays(void* records, ItemTextBlock* blocks);

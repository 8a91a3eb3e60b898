// The wire form of an image: the host's bytes cut into 520-byte chunks (one SendRegisterEx2
// call each), every complete register-sized block of a chunk carrying the scale's master
// address in its first two bytes. An image job's table holds the chunks; each worker stamps its
// own copy of a chunk before it sends it.
#pragma once

#include <cstdint>

#include "encoding/register_slot.h"

constexpr int kImageChunkSize = 4 * kRegisterTextSize; // four blocks of a register each

struct ImageChunk {
    uint8_t data[kImageChunkSize]; // bytes beyond `length` are 0
    int32_t length;                // 520 for every chunk but possibly the last
};

// ceil(length / 520); 0 for a length of 0 or less, which has nothing to cut.
int32_t ImageChunkCount(int32_t length);
// Cuts `length` bytes into `count` == ImageChunkCount(length) zeroed chunks.
void CutImage(const uint8_t* data, int32_t length, ImageChunk* chunks, int32_t count);
// Writes the two address characters over the first two bytes of every complete 130-byte block
// of the first `length` bytes of `buffer`; a trailing incomplete block stays as it is.
void StampBlocks(uint8_t* buffer, int length, const char (&addressText)[3]);

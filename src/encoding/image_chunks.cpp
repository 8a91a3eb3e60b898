/*
 * Splits an image into zero-padded chunks of fixed size, with ImageChunkCount giving the table
 * size that CutImage must be handed, and writes an address into such bytes as a separate step.
 */
#include "encoding/image_chunks.h"

#include <cstring>

int32_t ImageChunkCount(int32_t length) {
    if (length <= 0) return 0;
    return length / kImageChunkSize + (length % kImageChunkSize != 0 ? 1 : 0);
}

void CutImage(const uint8_t* data, int32_t length, ImageChunk* chunks, int32_t count) {
    for (int32_t c = 0; c < count; ++c) {
        int64_t offset = static_cast<int64_t>(c) * kImageChunkSize;
        // A count above ImageChunkCount(length) could make this negative and the copy size huge;
        // 1100 bytes give pieces of 520, 520 and 60.
        int64_t left = length - offset;
        int32_t size = static_cast<int32_t>(left < kImageChunkSize ? left : kImageChunkSize);
        std::memset(chunks[c].data, 0, sizeof chunks[c].data);
        std::memcpy(chunks[c].data, data + offset, static_cast<size_t>(size));
        chunks[c].length = size;
    }
}

void StampBlocks(uint8_t* buffer, int length, const char (&addressText)[3]) {
    for (int block = 0; block < length / kRegisterTextSize; ++block) {
        buffer[block * kRegisterTextSize] = static_cast<uint8_t>(addressText[0]);
        buffer[block * kRegisterTextSize + 1] = static_cast<uint8_t>(addressText[1]);
    }
}

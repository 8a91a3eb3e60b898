// The wire format shared by the stand-in communication library and the simulated scale
// (described for people in PROTOCOL.md).
#pragma once

#include <cstdint>

namespace wirexframe {

// Every frame: STX, kind, range mode, length (16 bits, high byte first), then `length` bytes.
constexpr uint8_t kStart = 0x02;
constexpr uint8_t kRegister = 'R';
constexpr uint8_t kEndOfTransmission = 'E';
constexpr int kHeaderSize = 5;
// Registers are 130 bytes and image chunks 520; anything longer is not ours.
constexpr int kMaxPayload = 4096;

// One-byte answers of a scale to a register frame. Any other byte is garbage.
constexpr uint8_t kAccepted = 0x06;  // ACK: journaled
constexpr uint8_t kRetry = 0x11;     // busy: send the same register again
constexpr uint8_t kRejected = 0x15;  // NAK: the scale will not take this register
constexpr uint8_t kBadLength = 0x1A; // the scale will not take a frame of this length

struct Header {
    uint8_t kind = 0;
    uint8_t rangeMode = 0;
    int length = 0;
};

inline void WriteHeader(uint8_t* out, uint8_t kind, uint8_t rangeMode, int length) {
    out[0] = kStart;
    out[1] = kind;
    out[2] = rangeMode;
    out[3] = static_cast<uint8_t>((length >> 8) & 0xFF);
    out[4] = static_cast<uint8_t>(length & 0xFF);
}

// False when the bytes cannot start a frame of ours.
inline bool ReadHeader(const uint8_t* in, Header* header) {
    if (in[0] != kStart) return false;
    header->kind = in[1];
    header->rangeMode = in[2];
    header->length = (in[3] << 8) | in[4];
    if (header->kind == kEndOfTransmission) return header->length == 0;
    return header->kind == kRegister && header->length >= 1 && header->length <= kMaxPayload;
}

} // namespace wirexframe

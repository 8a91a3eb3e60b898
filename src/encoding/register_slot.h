// One prepared register and the fixed sizes that every layer shares. Includes nothing, so that
// the encoders, the link and the job can all use it without reaching into each other.
#pragma once

constexpr int kRegisterTextSize = 130; // characters of a slot and of a wire register
constexpr int kResultTextSize = 820;   // at most 819 characters and the terminator
constexpr int kLogStampSize = 20;
constexpr int kMasterAddressCount = 100; // master addresses are two digits, 0 to 99

// One prepared register, shared read-only by all workers of a job.
struct RegisterSlot {
    char text[kRegisterTextSize]; // NUL-terminated only when shorter than 130
    int reserved;                 // always 0 (32 bits on every target)
};
static_assert(sizeof(RegisterSlot) == 136, "slot layout");

// Master addresses are two digits: anything else cannot prefix a register or name a log or a
// statistics file, so such a scale is never contacted.
constexpr bool ValidMasterAddress(int masterAddress) {
    return masterAddress >= 0 && masterAddress < kMasterAddressCount;
}

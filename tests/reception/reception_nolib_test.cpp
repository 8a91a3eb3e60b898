// Without a usable communication library (none beside the program, or one that lacks a
// function) every read ends with -9 and a cancel with -39, and the socket value stays.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrolan.h"
#include "probe_socket.h"

namespace {

constexpr const char* kA8 = "rx-log";

TEST(ReceptionWithoutLibrary, OpeningGivesMinus9) {
    int32_t socket = 0;
    uint8_t buffer[130];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(-9, ReadRegister(&socket, buffer, 1, 2, 3, 4, 5, kA8));
    EXPECT_EQ(0, socket);
    EXPECT_EQ(-9, ReadRegisterEx(&socket, buffer, 1, 2, 3, 4, 5, kA8));
    EXPECT_EQ(0, socket);
}

TEST(ReceptionWithoutLibrary, ReadingAnOpenSocketGivesMinus9AndLeavesIt) {
    ProbeSocket probe;
    int32_t socket = probe.Value();
    uint8_t buffer[130];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(-9, ReadRegister(&socket, buffer, 1, 2, 3, 4, 5, kA8));
    EXPECT_EQ(probe.Value(), socket);
    EXPECT_TRUE(probe.IsOpen());
    const uint8_t zeros[130] = {};
    EXPECT_EQ(0, std::memcmp(zeros, buffer, sizeof buffer));
}

TEST(ReceptionWithoutLibrary, CancelGivesMinus39UnlessThereIsNothingToStop) {
    int32_t socket = 900;
    EXPECT_EQ(-39, CancelReadRegister(&socket, kA8));
    EXPECT_EQ(900, socket);
    socket = 0;
    EXPECT_EQ(31, CancelReadRegister(&socket, kA8));
}

} // namespace

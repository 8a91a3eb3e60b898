// Without a usable communication library (none beside the program, or one that lacks a
// function) every read ends with -9 and a cancel with -39, and the socket value stays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kestrolan.h"
#include "probe_socket.h"

namespace {

constexpr const char* kA8 = "rx-log";

#if defined(RECEPTION_PARTIAL_LIBRARY)
const char* const kEnglish = "ERROR: unable to find DLL function.";
const char* const kSpanish = "ERROR: No se encuentra la funci\xF3n en la DLL.";
#else
const char* const kEnglish = "ERROR: unable to load DLL.";
const char* const kSpanish = "ERROR: No es posible cargar la DLL.";
#endif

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

// A call binds the communication library at most once, and only when a step needs it: each such
// call prints the binding's message once (in the thread's language); one that needs no library
// prints nothing.
TEST(ReceptionWithoutLibrary, ACallThatNeedsTheLibraryPrintsItsMessageOnce) {
    ProbeSocket probe;
    uint8_t buffer[130];
    struct Case {
        const char* call;
        int32_t socket;
        int32_t result;
        bool printsMessage;
    };
    const Case cases[] = {
        {"ReadRegister", 0, -9, true},
        {"ReadRegisterEx", 0, -9, true},
        {"ReadRegister", probe.Value(), -9, true},
        {"ReadRegister", -1, 0, false},
        {"CancelReadRegister", 900, -39, true},
        {"CancelReadRegister", 0, 31, false},
    };
    for (const Case& c : cases) {
        int32_t socket = c.socket;
        const std::string call = c.call;
        testing::internal::CaptureStdout();
        int32_t result = call == "CancelReadRegister" ? CancelReadRegister(&socket, kA8)
                         : call == "ReadRegisterEx"
                             ? ReadRegisterEx(&socket, buffer, 1, 2, 3, 4, 5, kA8)
                             : ReadRegister(&socket, buffer, 1, 2, 3, 4, 5, kA8);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.result, result) << c.call << " " << c.socket;
        if (c.printsMessage) {
            EXPECT_TRUE(out == kEnglish + std::string("\n") || out == kSpanish + std::string("\n"))
                << c.call << " " << c.socket << " printed: " << out;
        } else {
            EXPECT_EQ("", out) << c.call << " " << c.socket;
        }
    }
}

} // namespace

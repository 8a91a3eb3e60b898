// Calls the exported reception functions against the scripted fake communication library.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_wirex_client.h"
#include "kestrolan.h"
#include "probe_socket.h"

namespace reception_test {

// Arguments 3 to 8, each distinct so that a swap or a truncation shows.
constexpr int64_t kA3 = 0x1122334455667788LL;
constexpr int32_t kA4 = 3000;
constexpr int64_t kA5 = -0x0102030405060708LL;
constexpr int32_t kA6 = 4001;
constexpr int32_t kA7 = 77;
constexpr const char* kA8 = "rx-log";

using Calls = std::vector<std::string>;

// The calls as Sequence() writes them.
const char* const kOpen = "ServerConnectToEx2";
const char* const kRead = "ReadRegisterEx2";
const char* const kStop = "StopReceiving";
const char* const kClose0 = "ServerCloseEx2/0";
const char* const kClose1 = "ServerCloseEx2/1";

// The opening followed by `calls`.
inline Calls AfterOpening(const Calls& calls) {
    Calls out{kOpen};
    out.insert(out.end(), calls.begin(), calls.end());
    return out;
}

// What the host's buffer holds before a call: anything but zeros.
constexpr uint8_t kStale = 0xAA;

class ReceptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
        ASSERT_GT(probe.Value(), 0);
        std::memset(buffer, kStale, sizeof buffer);
    }

    // The server socket that the fake's ServerConnectToEx2 hands out.
    void ServerOpensProbe() { fake.Script("ServerConnectToEx2", "", {probe.Value()}); }

    // Answers for one function, in order (at most three), then `thereafter`.
    void ScriptAnswers(const char* function, const std::vector<int32_t>& a, int32_t thereafter) {
        switch (a.size()) {
        case 1:
            fake.Script(function, "", {a[0]}, thereafter);
            break;
        case 2:
            fake.Script(function, "", {a[0], a[1]}, thereafter);
            break;
        case 3:
            fake.Script(function, "", {a[0], a[1], a[2]}, thereafter);
            break;
        default:
            FAIL() << "one to three answers";
        }
    }

    int32_t Read() { return ReadRegister(&socket, buffer, kA3, kA4, kA5, kA6, kA7, kA8); }
    int32_t ReadEx() { return ReadRegisterEx(&socket, buffer, kA3, kA4, kA5, kA6, kA7, kA8); }

    // The calls in order; ServerCloseEx2 with its mode ("ServerCloseEx2/1"), the acknowledgement
    // as "ACK" (every other send is written as "SendRegisterEx2").
    std::vector<std::string> Sequence() {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.Calls()) {
            std::string name = c.function;
            if (name == "ServerCloseEx2") name += "/" + std::to_string(c.mode);
            if (name == "SendRegisterEx2" && c.length == 1 && c.data[0] == 6) name = "ACK";
            out.push_back(name);
        }
        return out;
    }

    bool BufferIsZero() const {
        for (uint8_t b : buffer)
            if (b != 0) return false;
        return true;
    }

    FakeWirex fake;
    ProbeSocket probe;
    int32_t socket = 0;
    uint8_t buffer[130];
};

} // namespace reception_test

// Reception over loopback: the stand-in communication library beside the program and
// scalesim's sender on a thread of the test, speaking real TCP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestrolan.h"
#include "sender.h"

namespace {

const char kAddress[] = "127.0.0.93";
constexpr int kWaitSeconds = 20; // only bounds how long a failing test waits

class ReceptionEndToEnd : public ::testing::Test {
  protected:
    void TearDown() override {
        if (sender_.joinable()) sender_.join();
    }

    void StartSender(scalesim::SenderOptions o, int port) {
        o.address = kAddress;
        o.port = port;
        o.waitSeconds = kWaitSeconds;
        sender_ = std::thread([this, o] { senderResult_ = scalesim::RunSender(o, &senderError_); });
    }

    int FinishSender() {
        sender_.join();
        return senderResult_;
    }

    // Arguments 3 to 8 as the stand-in reads them: listening address, port, any sender, the wait
    // for the sender and for each register, no trace.
    int32_t Read(int32_t* socket, uint8_t* buffer, int port, int readSeconds, bool ack) {
        auto address = static_cast<int64_t>(reinterpret_cast<intptr_t>(kAddress));
        return (ack ? ReadRegisterEx : ReadRegister)(socket, buffer, address, port, 0, kWaitSeconds,
                                                     readSeconds, "");
    }

    std::thread sender_;
    int senderResult_ = -1;
    std::string senderError_;
};

// The ports of these tests lie below the system's range for outgoing links (32768 up), which
// the links of other tests running at the same time take from.

// Runs first in this program: the ACK mode that ReadRegisterEx turns on lasts for the process.
TEST_F(ReceptionEndToEnd, CancelFromAnotherThreadEndsAReadThatWaits) {
    const int port = 29581;
    scalesim::SenderOptions o;
    o.pauseSeconds = kWaitSeconds; // connects, sends nothing, waits for the host to close
    StartSender(o, port);

    std::atomic<int32_t> socket{0};
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the host's socket value");
    std::atomic<int32_t> result{INT32_MIN};
    std::thread reader([&] {
        uint8_t buffer[130];
        int32_t* value = reinterpret_cast<int32_t*>(&socket);
        result = Read(value, buffer, port, 0, false); // no time limit for the register
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (socket.load() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(socket.load(), 0) << "the sender never connected";
    // Whether the read has begun waiting or not yet, the stop reaches it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(31, CancelReadRegister(reinterpret_cast<int32_t*>(&socket), ""));
    reader.join();
    EXPECT_EQ(-1, result.load());
    EXPECT_EQ(0, socket.load());
    EXPECT_EQ(0, FinishSender()) << senderError_;
}

// With no sender at all: the server socket is the host's at once, so the cancel reaches the
// read that waits for the sender.
TEST_F(ReceptionEndToEnd, CancelEndsAReadThatWaitsForASender) {
    const int port = 29583;
    std::atomic<int32_t> socket{0};
    std::atomic<int32_t> result{INT32_MIN};
    std::thread reader([&] {
        uint8_t buffer[130];
        auto address = static_cast<int64_t>(reinterpret_cast<intptr_t>(kAddress));
        // No time limit for the sender nor for the register.
        result =
            ReadRegister(reinterpret_cast<int32_t*>(&socket), buffer, address, port, 0, 0, 0, "");
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (socket.load() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(socket.load(), 0) << "the server socket never reached the host";
    EXPECT_EQ(31, CancelReadRegister(reinterpret_cast<int32_t*>(&socket), ""));
    reader.join();
    EXPECT_EQ(-1, result.load());
    EXPECT_EQ(0, socket.load());
}

TEST_F(ReceptionEndToEnd, AThousandAcknowledgedRegistersArriveOnceInOrderByteForByte) {
    const int port = 29582;
    scalesim::SenderOptions o;
    o.ack = true;
    for (int i = 0; i < 1000; ++i) {
        std::string r(130, '\0');
        for (int k = 0; k < 130; ++k)
            r[k] = static_cast<char>(0x20 + (i * 7 + k * 13) % 0xDF);
        std::snprintf(&r[0], 8, "N%05d", i);
        r[6] = static_cast<char>(0xF3); // the scale's texts are ANSI
        o.registers.push_back(r);
    }
    StartSender(o, port);

    int32_t socket = 0;
    std::vector<std::string> received;
    std::vector<int32_t> failures;
    for (int i = 0; i < 1000; ++i) {
        uint8_t buffer[130];
        int32_t r = Read(&socket, buffer, port, kWaitSeconds, true);
        if (r != 1) {
            failures.push_back(r);
            break;
        }
        received.emplace_back(reinterpret_cast<char*>(buffer), 130);
    }
    EXPECT_TRUE(failures.empty()) << "read " << received.size() + 1 << " gave " << failures[0];
    ASSERT_EQ(o.registers.size(), received.size());
    for (size_t i = 0; i < received.size(); ++i)
        ASSERT_EQ(o.registers[i], received[i]) << i;
    EXPECT_GT(socket, 0);

    // The sender has finished: the next read sees its end, and the library closes the server.
    uint8_t buffer[130];
    EXPECT_EQ(-9, Read(&socket, buffer, port, kWaitSeconds, true));
    EXPECT_EQ(0, socket);
    EXPECT_EQ(0, FinishSender()) << senderError_;
}

} // namespace

// The receiving half of the stand-in against scalesim's sender: opening a reception link,
// reading registers, the acknowledgement, stopping a waiting read, closing with messages
// still pending.
#include <atomic>
#include <thread>

#include "contract_fixture.h"
#include "sender.h"

namespace contract {
namespace {

constexpr int kWait = 10;
const char kAck = 6;

// A sender toward this host, running in a thread of its own, and the host's side of the link.
class Reception : public WirexContract {
  protected:
    void TearDown() override {
        if (handle_ > 0) {
            w.serverClose(handle_, 1, "");
            wirexnet::Close(handle_);
        }
        if (sender_.joinable()) sender_.join();
    }

    void StartSender(scalesim::SenderOptions o) {
        o.address = address_;
        o.port = port_;
        sender_ = std::thread([this, o] { senderResult_ = scalesim::RunSender(o, &senderError_); });
    }

    // Opens the host's side; the sender keeps trying until it is there.
    int Open(int64_t expected = 0, int wait = kWait, int readLimit = kWait) {
        handle_ = w.serverConnectTo(reinterpret_cast<intptr_t>(address_.c_str()), port_, expected,
                                    wait, "", readLimit);
        return handle_;
    }

    int Read(std::string* bytes, int capacity = 130, int limit = kWait) {
        char buffer[130] = {};
        int length = capacity;
        int r = w.readRegister(handle_, buffer, &length, "", limit, 0);
        if (r == 1 || r == 2) bytes->assign(buffer, static_cast<size_t>(length));
        return r;
    }

    int FinishSender() {
        if (sender_.joinable()) sender_.join();
        return senderResult_;
    }

    std::string address_ = NextAddress(8);
    int port_ = FreePort(address_);
    int handle_ = 0;
    std::thread sender_;
    int senderResult_ = -1;
    std::string senderError_;
};

TEST_F(Reception, RegistersArriveAndAreAcknowledged) {
    scalesim::SenderOptions o;
    o.registers = {"01AGM0001", "01AGM0002"};
    o.ack = true;
    StartSender(o);
    ASSERT_GT(Open(), 0);
    std::string bytes;
    for (const std::string& text : o.registers) {
        ASSERT_EQ(1, Read(&bytes));
        EXPECT_EQ(Register(text), bytes);
        EXPECT_EQ(1, w.sendRegister(handle_, &kAck, 1, "", 2, 0));
    }
    // The sender closes its end after the last acknowledgement, and waits for ours.
    EXPECT_EQ(-5, Read(&bytes));
    EXPECT_EQ(1, w.serverClose(handle_, 0, ""));
    EXPECT_EQ(0, FinishSender()) << senderError_;
}

TEST_F(Reception, ReadResults) {
    struct Case {
        const char* what;
        void (*setUp)(scalesim::SenderOptions&);
        int capacity;
        int limit;
        std::vector<int> reads;
    } cases[] = {
        {"end of transmission",
         [](scalesim::SenderOptions& o) {
             o.registers = {"R1"};
             o.end = true;
         },
         130,
         kWait,
         {1, -2}},
        {"garbage frame",
         [](scalesim::SenderOptions& o) { o.garbageFrame = true; },
         130,
         kWait,
         {-4}},
        {"reset",
         [](scalesim::SenderOptions& o) {
             o.registers = {"R1"};
             o.ack = true;
             o.reset = true;
         },
         130,
         kWait,
         {1, -3}},
        {"register longer than the buffer",
         [](scalesim::SenderOptions& o) { o.registers = {"R1"}; },
         100,
         kWait,
         {2, -5}},
        {"nothing in time", [](scalesim::SenderOptions& o) { o.pauseSeconds = 60; }, 130, 1, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port_ = FreePort(address_);
        scalesim::SenderOptions o;
        c.setUp(o);
        StartSender(o);
        ASSERT_GT(Open(0, kWait, c.limit), 0);
        for (int expected : c.reads) {
            std::string bytes;
            int r = Read(&bytes, c.capacity, c.limit);
            EXPECT_EQ(expected, r);
            if (r == 1 || r == 2) {
                EXPECT_EQ(Register(o.registers[0]).substr(0, c.capacity), bytes);
                // The sender that waits for acknowledgements gets one.
                if (o.ack) {
                    EXPECT_EQ(1, w.sendRegister(handle_, &kAck, 1, "", 2, 0));
                }
            }
        }
        TearDown();
        handle_ = 0;
    }
}

TEST_F(Reception, StopReceivingEndsAWaitingReadOnce) {
    scalesim::SenderOptions o;
    o.pauseSeconds = 60;
    StartSender(o);
    ASSERT_GT(Open(), 0);
    std::thread stopper([this] {
        wirexnet::SleepMs(200);
        EXPECT_EQ(1, w.stopReceiving(handle_, ""));
    });
    std::string bytes;
    EXPECT_EQ(-1, Read(&bytes, 130, 60));
    stopper.join();
    // The request was used up by that read.
    EXPECT_EQ(0, Read(&bytes, 130, 1));
    EXPECT_EQ(1, w.serverClose(handle_, 0, ""));
    EXPECT_EQ(-2, w.stopReceiving(handle_, ""));
    EXPECT_EQ(-1, w.stopReceiving(-7, ""));
}

TEST_F(Reception, ClosingWithPendingMessages) {
    scalesim::SenderOptions o;
    o.registers = {"R1"};
    o.pauseSeconds = 60;
    std::atomic<int> sent{0};
    o.sentCount = &sent;
    StartSender(o);
    ASSERT_GT(Open(), 0);
    // The sender knocks on the server socket and sends its register right after connecting;
    // the closing below must find those bytes waiting, so it starts once they were sent.
    ASSERT_EQ(wirexnet::Ready::Yes, wirexnet::WaitReadable(handle_, kWait * 1000));
    for (int waited = 0; sent.load() < 1 && waited < kWait * 1000; waited += 10)
        wirexnet::SleepMs(10);
    ASSERT_EQ(1, sent.load());
    EXPECT_EQ(2, w.serverClose(handle_, 0, ""));
    EXPECT_EQ(-2, w.serverClose(handle_, 5, ""));
    EXPECT_EQ(1, w.serverClose(handle_, 1, ""));
    EXPECT_EQ(1, w.serverClose(handle_, 0, ""));
    std::string bytes;
    EXPECT_EQ(-3, Read(&bytes));
    EXPECT_EQ(-1, w.serverClose(-7, 0, ""));
}

TEST_F(Reception, OnlyTheExpectedSenderIsTaken) {
    std::string sender = NextAddress(8);
    std::string stranger = NextAddress(8);
    scalesim::SenderOptions o;
    o.localAddress = sender;
    o.registers = {"R1"};
    o.waitSeconds = 1; // a refused sender tries again until then
    StartSender(o);
    ASSERT_GT(Open(reinterpret_cast<intptr_t>(stranger.c_str()), 3), 0);
    std::string nothing;
    EXPECT_EQ(0, Read(&nothing)); // the sender was refused for the whole wait
    FinishSender();               // whether it saw its reset in time depends on the socket layer
    w.serverClose(handle_, 1, "");
    wirexnet::Close(handle_);
    handle_ = 0;

    port_ = FreePort(address_);
    o.waitSeconds = kWait;
    StartSender(o);
    ASSERT_GT(Open(reinterpret_cast<intptr_t>(sender.c_str())), 0);
    std::string bytes;
    EXPECT_EQ(1, Read(&bytes));
}

TEST_F(Reception, OpeningFailures) {
    OneScale busy;
    struct Case {
        const char* what;
        int64_t address;
        int port;
        int64_t expected;
        int result;
    } cases[] = {
        {"port 0", 0, 0, 0, -1},
        {"not an address", reinterpret_cast<intptr_t>("localhost"), port_, 0, -1},
        {"not a sender address", 0, port_, reinterpret_cast<intptr_t>("nobody"), -1},
        {"port in use", reinterpret_cast<intptr_t>(busy.Address().c_str()), busy.RxPort(), 0, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, w.serverConnectTo(c.address, c.port, c.expected, 1, "", 1)) << c.what;
}

// The server is there as soon as it is opened; the wait for the sender belongs to the read,
// which StopReceiving ends at once, and a read that nobody came to gives 0.
TEST_F(Reception, TheServerOpensAtOnceAndTheReadWaitsForTheSender) {
    const int64_t start = wirexnet::NowMs();
    ASSERT_GT(Open(0, 0, 0), 0) << "no time limit for the sender nor the register";
    EXPECT_LT(wirexnet::NowMs() - start, 2000);
    std::thread stopper([this] {
        wirexnet::SleepMs(200);
        EXPECT_EQ(1, w.stopReceiving(handle_, ""));
    });
    std::string bytes;
    EXPECT_EQ(-1, Read(&bytes, 130, 0));
    stopper.join();
    EXPECT_LT(wirexnet::NowMs() - start, 5000);

    // A stop made before the read ends it as well; then nobody comes within the wait.
    EXPECT_EQ(1, w.stopReceiving(handle_, ""));
    EXPECT_EQ(-1, Read(&bytes, 130, 0));
    w.serverClose(handle_, 1, "");
    wirexnet::Close(handle_);
    port_ = FreePort(address_);
    ASSERT_GT(Open(0, 1, 1), 0);
    EXPECT_EQ(0, Read(&bytes, 130, 1));

    // A sender that comes later is taken by the next read.
    w.serverClose(handle_, 1, "");
    wirexnet::Close(handle_);
    port_ = FreePort(address_);
    ASSERT_GT(Open(), 0);
    scalesim::SenderOptions o;
    o.registers = {"LATE"};
    StartSender(o);
    EXPECT_EQ(1, Read(&bytes));
    EXPECT_EQ(0, bytes.compare(0, 4, "LATE"));
    int port = FreePort("127.0.0.1");
    int server = w.serverConnect(port, "", 1);
    EXPECT_GT(server, 0);
    w.serverClose(server, 1, "");
    wirexnet::Close(server);
}

} // namespace
} // namespace contract

// ReadRegister and CancelReadRegister in plain mode (no acknowledgement): nothing in this
// program calls ReadRegisterEx, which would turn acknowledgements on for the whole process.
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "reception_fixture.h"

namespace reception_test {
namespace {

TEST_F(ReceptionTest, FirstCallOpensTheServerAndReadsOneRegister) {
    ServerOpensProbe();
    std::string sent(130, 'x');
    sent.replace(0, 8, "R0001\0\xFFz", 8); // zero and high bytes travel as they are
    sent[129] = 'E';
    fake.QueueRegister(sent);

    EXPECT_EQ(1, Read());
    EXPECT_EQ(probe.Value(), socket);
    EXPECT_EQ(sent, std::string(reinterpret_cast<char*>(buffer), 130));
    EXPECT_TRUE(probe.IsOpen());
    EXPECT_EQ((Calls{kOpen, kRead}), Sequence());

    const std::vector<FakeCall> calls = fake.Calls();
    const FakeCall& open = calls[0];
    EXPECT_EQ(kA3, open.a3);
    EXPECT_EQ(kA4, open.a4);
    EXPECT_EQ(kA5, open.a5);
    EXPECT_EQ(kA6, open.a6);
    EXPECT_EQ(kA7, open.a7);
    EXPECT_STREQ(kA8, open.logPath);
    const FakeCall& read = calls[1];
    EXPECT_EQ(probe.Value(), read.handle);
    EXPECT_EQ(130, read.length);
    EXPECT_STREQ(kA8, read.logPath);
    EXPECT_EQ(kA7, read.number);
    EXPECT_EQ(0, read.byte);
}

TEST_F(ReceptionTest, AnOpenSocketIsReadAgainWithoutOpening) {
    socket = probe.Value();
    EXPECT_EQ(1, Read());
    EXPECT_EQ(1, Read());
    EXPECT_EQ(probe.Value(), socket);
    EXPECT_EQ((Calls{kRead, kRead}), Sequence());
    EXPECT_EQ(0, std::memcmp(buffer, "R00002", 6));
}

struct OpenCase {
    int32_t answer;
    int32_t result;
};

class OpeningTest : public ReceptionTest, public ::testing::WithParamInterface<OpenCase> {};

// Opening is tried once; a refusal leaves the socket at 0 and reads nothing.
TEST_P(OpeningTest, AnswerOfServerConnectToEx2) {
    fake.Script(kOpen, "", {GetParam().answer}, 1234);
    EXPECT_EQ(GetParam().result, Read());
    EXPECT_EQ(0, socket);
    EXPECT_EQ((Calls{kOpen}), Sequence());
}

INSTANTIATE_TEST_SUITE_P(Reception, OpeningTest,
                         ::testing::Values(OpenCase{0, 0}, OpenCase{-1, -11}, OpenCase{-2, -12},
                                           OpenCase{-3, -13}, OpenCase{-4, -14}, OpenCase{-5, -15},
                                           OpenCase{-6, -19}, OpenCase{-7, -19},
                                           OpenCase{INT_MIN + 1, -19}));

TEST_F(ReceptionTest, ANegativeSocketDoesNothing) {
    socket = -4;
    EXPECT_EQ(0, Read());
    EXPECT_EQ(-4, socket);
    EXPECT_TRUE(Sequence().empty());
    EXPECT_EQ(kStale, buffer[0]); // not even the buffer is touched
}

struct ReadCase {
    int32_t answer;
    int32_t result;
    Calls calls; // after the opening
};

class ReadResultTest : public ReceptionTest, public ::testing::WithParamInterface<ReadCase> {};

// Every read that does not give 1 closes the socket and leaves 0 and a cleared buffer.
TEST_P(ReadResultTest, ClosesTheSocketAndClearsTheBuffer) {
    ServerOpensProbe();
    fake.Script(kRead, "", {GetParam().answer});
    EXPECT_EQ(GetParam().result, Read());
    EXPECT_EQ(0, socket);
    EXPECT_FALSE(probe.IsOpen()) << "closesocket was not called";
    EXPECT_TRUE(BufferIsZero());
    EXPECT_EQ(AfterOpening(GetParam().calls), Sequence());
    for (const FakeCall& c : fake.Calls()) {
        if (c.function == std::string(kOpen)) continue;
        EXPECT_EQ(probe.Value(), c.handle) << c.function;
        EXPECT_STREQ(kA8, c.logPath) << c.function;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reception, ReadResultTest,
    ::testing::Values(ReadCase{0, 0, {kRead}}, // nothing received: no StopReceiving
                      ReadCase{-1, -1, {kRead, kClose0, kStop}},
                      ReadCase{-2, -2, {kRead, kClose1, kStop}},
                      ReadCase{-3, -9, {kRead, kClose1, kClose0, kStop}},
                      ReadCase{-5, -9, {kRead, kClose1, kClose0, kStop}},
                      ReadCase{-4, -4, {kRead, kStop}}, ReadCase{2, 2, {kRead, kStop}},
                      ReadCase{-6, -6, {kRead, kStop}}, ReadCase{17, 17, {kRead, kStop}}));

struct CloseCase {
    int32_t read;               // the read that makes the library close
    std::vector<int32_t> close; // answers of ServerCloseEx2 in order
    int32_t result;
    bool socketClosed; // closesocket called and 0 left in the socket
    Calls calls;       // after the opening
};

class ClosingTest : public ReceptionTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTest, AnswersOfServerCloseEx2) {
    const CloseCase& c = GetParam();
    ServerOpensProbe();
    fake.Script(kRead, "", {c.read});
    ScriptAnswers("ServerCloseEx2", c.close, 1);
    EXPECT_EQ(c.result, Read());
    EXPECT_EQ(c.socketClosed ? 0 : probe.Value(), socket);
    EXPECT_EQ(!c.socketClosed, probe.IsOpen());
    EXPECT_TRUE(BufferIsZero());
    EXPECT_EQ(AfterOpening(c.calls), Sequence());
}

INSTANTIATE_TEST_SUITE_P(
    Reception, ClosingTest,
    ::testing::Values(
        // 0 and values above 2 are tried once more; after two the read's result stands.
        CloseCase{-1, {0, 1}, -1, true, {kRead, kClose0, kClose0, kStop}},
        CloseCase{-1, {0, 0}, -1, true, {kRead, kClose0, kClose0, kStop}},
        CloseCase{-1, {3, 9}, -1, true, {kRead, kClose0, kClose0, kStop}},
        CloseCase{-3, {0, 0}, -9, true, {kRead, kClose1, kClose1, kClose0, kStop}},
        // A failed closing leaves the socket as it was, unclosed.
        CloseCase{-1, {-1}, -21, false, {kRead, kClose0}},
        CloseCase{-2, {-1}, -21, false, {kRead, kClose1}},
        CloseCase{-2, {-2}, -22, false, {kRead, kClose1}},
        CloseCase{-1, {-3}, -23, false, {kRead, kClose0}},
        CloseCase{-1, {-4}, -24, false, {kRead, kClose0}},
        CloseCase{-1, {-5}, -25, false, {kRead, kClose0}},
        CloseCase{-1, {-6}, -29, false, {kRead, kClose0}},
        CloseCase{-1, {0, -100}, -29, false, {kRead, kClose0, kClose0}},
        CloseCase{-3, {1, -2}, -22, false, {kRead, kClose1, kClose0}}));

struct PendingCase {
    std::vector<int32_t> reads;  // first and second read
    std::vector<int32_t> closes; // answers of ServerCloseEx2, the first being 2
    int32_t result;
    Calls calls; // after the opening
};

class PendingMessagesTest : public ReceptionTest,
                            public ::testing::WithParamInterface<PendingCase> {};

// Closing refused because messages are pending: one more read, whose result is returned as it
// is, and neither the socket nor its value is touched after it.
TEST_P(PendingMessagesTest, ReadsOnceMoreAndLeavesTheSocket) {
    const PendingCase& c = GetParam();
    ServerOpensProbe();
    ScriptAnswers(kRead, c.reads, 1);
    ScriptAnswers("ServerCloseEx2", c.closes, 1);
    EXPECT_EQ(c.result, Read());
    EXPECT_EQ(probe.Value(), socket);
    EXPECT_TRUE(probe.IsOpen());
    if (c.result != 1) {
        EXPECT_TRUE(BufferIsZero());
    }
    EXPECT_EQ(AfterOpening(c.calls), Sequence());
}

INSTANTIATE_TEST_SUITE_P(
    Reception, PendingMessagesTest,
    ::testing::Values(PendingCase{{-1, 1}, {2}, 1, {kRead, kClose0, kRead}},
                      PendingCase{{-1, 0}, {2}, 0, {kRead, kClose0, kRead}},
                      PendingCase{{-2, -4}, {2}, -4, {kRead, kClose1, kRead}},
                      PendingCase{{-3, 0}, {2}, 0, {kRead, kClose1, kRead}},
                      // the second read's own closing, which the first read's handlers miss
                      PendingCase{{-1, -1}, {2, 1}, -1, {kRead, kClose0, kRead, kClose0}},
                      PendingCase{{-1, -3}, {2, 1}, -9, {kRead, kClose0, kRead, kClose1, kClose0}},
                      PendingCase{{-1, -2}, {2, -2}, -22, {kRead, kClose0, kRead, kClose1}},
                      PendingCase{{-1, -1}, {2, 2}, -9, {kRead, kClose0, kRead, kClose0}}));

TEST_F(ReceptionTest, TheSecondReadAfterPendingMessagesFillsTheBuffer) {
    ServerOpensProbe();
    fake.Script(kRead, "", {-1, 1});
    fake.Script("ServerCloseEx2", "", {2});
    fake.QueueRegister(std::string(130, 'q'));
    EXPECT_EQ(1, Read());
    EXPECT_EQ(std::string(130, 'q'), std::string(reinterpret_cast<char*>(buffer), 130));
}

TEST_F(ReceptionTest, TheNextCallAfterAFailedReadOpensANewServer) {
    ProbeSocket second;
    fake.Script(kOpen, "", {probe.Value(), second.Value()});
    fake.Script(kRead, "", {-4, 1});
    EXPECT_EQ(-4, Read());
    EXPECT_EQ(0, socket);
    EXPECT_EQ(1, Read());
    EXPECT_EQ(second.Value(), socket);
    EXPECT_EQ((Calls{kOpen, kRead, kStop, kOpen, kRead}), Sequence());
}

struct CancelCase {
    int32_t answer;
    int32_t result;
};

class CancelTest : public ReceptionTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, AnswerOfStopReceiving) {
    socket = probe.Value();
    fake.Script(kStop, "", {GetParam().answer});
    EXPECT_EQ(GetParam().result, CancelReadRegister(&socket, kA8));
    EXPECT_EQ(probe.Value(), socket);
    EXPECT_TRUE(probe.IsOpen());
    ASSERT_EQ((Calls{kStop}), Sequence());
    EXPECT_EQ(probe.Value(), fake.Calls()[0].handle);
    EXPECT_STREQ(kA8, fake.Calls()[0].logPath);
}

INSTANTIATE_TEST_SUITE_P(Reception, CancelTest,
                         ::testing::Values(CancelCase{1, 31}, CancelCase{-1, -31},
                                           CancelCase{-2, -32}, CancelCase{0, -39},
                                           CancelCase{2, -39}, CancelCase{-3, -39},
                                           CancelCase{31, -39}));

TEST_F(ReceptionTest, CancelWithoutAServerCallsNothing) {
    for (int32_t value : {0, -1, -5}) {
        socket = value;
        EXPECT_EQ(31, CancelReadRegister(&socket, kA8)) << value;
        EXPECT_EQ(value, socket);
    }
    EXPECT_TRUE(Sequence().empty());
}

// The host's second thread stops a read that waits in the communication library; the read then
// ends like any failed read.
TEST_F(ReceptionTest, CancelFromAnotherThreadEndsAWaitingRead) {
    ServerOpensProbe();
    fake.SetBlockingRead(true);
    std::atomic<int32_t> result{INT_MIN};
    std::thread reader([&] { result = Read(); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fake.WaitingReads() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(1, fake.WaitingReads());
    // The reader has written the socket before it went into the read.
    int32_t seen = __atomic_load_n(&socket, __ATOMIC_ACQUIRE);
    EXPECT_EQ(probe.Value(), seen);
    EXPECT_EQ(31, CancelReadRegister(&socket, kA8));
    reader.join();
    EXPECT_EQ(-1, result.load()); // what the fake answers a stopped read
    EXPECT_EQ(0, socket);
    EXPECT_FALSE(probe.IsOpen());
    EXPECT_EQ((Calls{kOpen, kStop, kRead, kClose0, kStop}), Sequence());
    const std::vector<FakeCall> calls = fake.Calls();
    EXPECT_NE(calls[1].thread, calls[2].thread);
    EXPECT_EQ(calls[0].thread, calls[2].thread);
}

} // namespace
} // namespace reception_test

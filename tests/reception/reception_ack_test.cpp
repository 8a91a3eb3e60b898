// Acknowledgement mode. It is process-wide and never turned off, so this program has its own
// process; the first test needs to run before any ReadRegisterEx call (tests run in the order
// written).
#include "reception_fixture.h"

namespace reception_test {
namespace {

void ExpectAck(const FakeCall& c, int32_t socket) {
    EXPECT_STREQ("SendRegisterEx2", c.function);
    EXPECT_EQ(socket, c.handle);
    EXPECT_EQ(1, c.length);
    EXPECT_EQ(6, c.data[0]);
    EXPECT_STREQ("", c.logPath);
    EXPECT_EQ(2, c.number);
    EXPECT_EQ(0, c.byte);
}

TEST_F(ReceptionTest, AcknowledgingStartsWithTheFirstReadRegisterExAndStays) {
    socket = probe.Value();
    EXPECT_EQ(1, Read());
    EXPECT_EQ((Calls{kRead}), Sequence()) << "plain reads acknowledge nothing at first";

    fake.Reset();
    EXPECT_EQ(1, ReadEx());
    EXPECT_EQ(1, Read());
    EXPECT_EQ(1, Read());
    EXPECT_EQ((Calls{kRead, "ACK", kRead, "ACK", kRead, "ACK"}), Sequence());
    const std::vector<FakeCall> calls = fake.Calls();
    for (size_t i = 1; i < calls.size(); i += 2)
        ExpectAck(calls[i], probe.Value());
    EXPECT_EQ(probe.Value(), socket);
}

struct AckCase {
    int32_t read;
    int32_t result;
    Calls calls; // after the opening
};

class AckAfterReadTest : public ReceptionTest, public ::testing::WithParamInterface<AckCase> {};

// Only a read that gave the host a register is acknowledged, at once, before anything is
// closed; a read that delivered nothing (a register longer than the buffer, garbage, nothing,
// a lost link) sends no ACK, so the sender keeps its register.
TEST_P(AckAfterReadTest, OnlyADeliveredRegisterIsAcknowledged) {
    ServerOpensProbe();
    fake.Script(kRead, "", {GetParam().read});
    EXPECT_EQ(GetParam().result, ReadEx());
    EXPECT_EQ(AfterOpening(GetParam().calls), Sequence());
    EXPECT_EQ(GetParam().result == 1 ? probe.Value() : 0, socket);
    if (GetParam().result == 1) {
        ExpectAck(fake.Calls()[2], probe.Value());
    } else {
        EXPECT_TRUE(BufferIsZero());
    }
}

INSTANTIATE_TEST_SUITE_P(Reception, AckAfterReadTest,
                         ::testing::Values(AckCase{1, 1, {kRead, "ACK"}}, AckCase{0, 0, {kRead}},
                                           AckCase{-1, -1, {kRead, kClose0, kStop}},
                                           AckCase{-2, -2, {kRead, kClose1, kStop}},
                                           AckCase{-3, -9, {kRead, kClose1, kClose0, kStop}},
                                           AckCase{-4, -4, {kRead, kStop}},
                                           AckCase{2, 2, {kRead, kStop}}));

TEST_F(ReceptionTest, AroundPendingMessagesOnlyTheReadThatDeliversIsAcknowledged) {
    ServerOpensProbe();
    fake.Script(kRead, "", {-1, 0});
    fake.Script("ServerCloseEx2", "", {2});
    EXPECT_EQ(0, ReadEx());
    EXPECT_EQ((Calls{kOpen, kRead, kClose0, kRead}), Sequence());
    EXPECT_EQ(probe.Value(), socket);

    fake.Reset();
    ServerOpensProbe();
    socket = 0;
    fake.Script(kRead, "", {-1, 1});
    fake.Script("ServerCloseEx2", "", {2});
    EXPECT_EQ(1, ReadEx());
    EXPECT_EQ((Calls{kOpen, kRead, kClose0, kRead, "ACK"}), Sequence());
}

TEST_F(ReceptionTest, AFailedAcknowledgementDoesNotChangeTheRead) {
    socket = probe.Value();
    fake.Script("SendRegisterEx2", "", {-3});
    EXPECT_EQ(1, ReadEx());
    EXPECT_EQ(probe.Value(), socket);
    EXPECT_EQ((Calls{kRead, "ACK"}), Sequence());
}

TEST_F(ReceptionTest, NothingIsAcknowledgedWhenNothingWasRead) {
    fake.Script(kOpen, "", {-2});
    EXPECT_EQ(-12, ReadEx());
    EXPECT_EQ((Calls{kOpen}), Sequence());
}

} // namespace
} // namespace reception_test

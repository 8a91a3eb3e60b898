// RegistersSend of the built library against the scripted fake communication library: what it
// passes to each function, how often it tries, which port it uses, what the host gets back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_wirex_client.h"
#include "kestrolan.h"
#include "jobs/send_fixture.h"

namespace {

using send_test::ExpectedWire;
using send_test::Job;
using send_test::ScaleSpec;

// Each test scripts the fake's answers by function name and scale address, calls the exported
// function, then reads back the calls the fake logged. An empty address in a script applies to
// every scale. The answers in the list are given one per call, and the last argument answers each
// call after the list has run out.
class RegistersSendContract : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so a missing fake shows as this
    // message and not as a row of wrong call counts.
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
    }
    // The returned text is copied into a string here, so a test can call the library again and
    // still compare the earlier result.
    std::string Run(const Job& job, int closeTime = 0) {
        return RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(), job.RegisterCount(),
                             0, closeTime);
    }
    // The string is built from the length the library passed, so comparing it with ExpectedWire
    // checks the length as well as the bytes. Calls come back in the order they were logged, which
    // lets tests check the sending order too.
    std::vector<std::string> SentData(const std::string& ip) {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.CallsOf("SendRegisterEx2", ip))
            out.emplace_back(reinterpret_cast<const char*>(c.data), c.length);
        return out;
    }
    FakeWirex fake;
};

// The registers read AGM1000, AGM1001 and so on, so each differs from the next and a skipped,
// repeated or swapped one shows in the sent data. With registers 0 the job has a scale but an
// empty list.
Job OneScale(int registers, const std::string& model = "") {
    Job job;
    ScaleSpec spec{7, "10.0.0.1"};
    spec.model = model;
    job.AddScale(spec);
    for (int i = 0; i < registers; ++i)
        job.AddRegister("AGM" + std::to_string(1000 + i));
    return job;
}

TEST_F(RegistersSendContract, ConnectsOnRxPortSendsEveryRegisterAndCloses) {
    Job job = OneScale(3);
    EXPECT_EQ(Run(job), "OK");
    std::vector<FakeCall> calls = fake.Calls();
    // One connect, three sends and one close make five. This has to be an ASSERT because the lines
    // below index the vector up to 4.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_STREQ(calls[0].function, "ClientConnectEx2");
    EXPECT_STREQ(calls[0].ip, "10.0.0.1");
    EXPECT_EQ(calls[0].port, 3000);
    EXPECT_STREQ(calls[0].logPath, "wx-log");
    EXPECT_EQ(calls[0].number, 10);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_STREQ(calls[i].function, "SendRegisterEx2");
        // The value the connect call returned is the handle that every later call on that
        // connection must carry.
        EXPECT_EQ(calls[i].handle, calls[0].result);
        // Two address digits and 128 characters of text make 130 bytes, however short the register
        // is.
        EXPECT_EQ(calls[i].length, 130);
        EXPECT_STREQ(calls[i].logPath, "wx-log");
        EXPECT_EQ(calls[i].number, 10);
        EXPECT_EQ(calls[i].byte, 1) << "rangeMode of an ordinary model on code page 1252";
    }
    EXPECT_STREQ(calls[4].function, "ClientCloseEx2");
    EXPECT_EQ(calls[4].handle, calls[0].result);
    EXPECT_STREQ(calls[4].logPath, "wx-log");
    for (const FakeCall& c : calls)
        EXPECT_EQ(c.thread, calls[0].thread) << "one worker thread";
    EXPECT_EQ(SentData("10.0.0.1"),
              (std::vector<std::string>{ExpectedWire(7, "AGM1000"), ExpectedWire(7, "AGM1001"),
                                        ExpectedWire(7, "AGM1002")}));
}

// The list holds five failures and the fallback gives the sixth answer: 1 connects at the last
// permitted try, 0 uses up the tries. Both cases therefore make six connect calls and differ only
// in what follows.
TEST_F(RegistersSendContract, FirstConnectionTriesSixTimesOnRxPortOnly) {
    struct Case {
        int failures;
        const char* result;
    } cases[] = {{5, "OK"}, {6, "10.0.0.1"}};
    for (const Case& c : cases) {
        // Without the reset, the calls of the previous case would be counted again in this one.
        fake.Reset();
        // Zero and negative results are mixed because both must count as a failed connection.
        fake.Script("ClientConnectEx2", "10.0.0.1", {0, -1, 0, -5, 0}, c.failures == 6 ? 0 : 1);
        Job job = OneScale(2);
        EXPECT_EQ(Run(job), c.result) << c.failures;
        std::vector<FakeCall> connects = fake.CallsOf("ClientConnectEx2");
        ASSERT_EQ(connects.size(), 6u) << c.failures;
        for (const FakeCall& k : connects)
            EXPECT_EQ(k.port, 3000) << "never TxPort";
        EXPECT_EQ(fake.CallsOf("SendRegisterEx2").size(), c.failures == 6 ? 0u : 2u);
        // A scale that never connected has no handle to close, so a close is expected only when
        // the sixth try succeeded.
        EXPECT_EQ(fake.CallsOf("ClientCloseEx2").size(), c.failures == 6 ? 0u : 1u);
    }
}

// Both 0 and -1 mean refused, and six tries belong to one register. In the first row register one
// takes six calls and register two takes one, giving 7. In the second, six refusals end the job
// before register two is sent. In the third, one acceptance and six refusals of register two give
// 7.
TEST_F(RegistersSendContract, RetriesARegisterSixTimesWhileRefused) {
    struct Case {
        std::initializer_list<int32_t> answers;
        const char* result;
        size_t sends;
    } cases[] = {
        {{0, -1, 0, -1, 0, 1, 1}, "OK", 7},    // the sixth call goes through
        {{0, 0, 0, -1, -1, 0}, "10.0.0.1", 6}, // the loop gives up on the first register
        {{1, 0, 0, 0, 0, 0, 0}, "10.0.0.1", 7},
    };
    for (const Case& c : cases) {
        fake.Reset();
        fake.Script("SendRegisterEx2", "", c.answers, 1);
        Job job = OneScale(2);
        EXPECT_EQ(Run(job), c.result);
        std::vector<std::string> data = SentData("10.0.0.1");
        EXPECT_EQ(data.size(), c.sends);
        EXPECT_EQ(fake.CallsOf("ClientConnectEx2").size(), 1u) << "refusals never reconnect";
        EXPECT_EQ(fake.CallsOf("ClientCloseEx2").size(), 1u) << "closed on every path";
    }
}

// The codes -2, -6 and 7 mean neither accepted, refused nor link lost. The loop moves on to the
// next register without a retry, and the scale still counts as served, so a result of OK does not
// prove that every register was accepted.
TEST_F(RegistersSendContract, PassesOverRegistersAnsweredWithOtherCodes) {
    fake.Script("SendRegisterEx2", "", {1, -2, -6, 7, 1}, 1);
    Job job = OneScale(5);
    EXPECT_EQ(Run(job), "OK");
    std::vector<std::string> data = SentData("10.0.0.1");
    ASSERT_EQ(data.size(), 5u) << "each passed-over register is tried once";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(data[i], ExpectedWire(7, "AGM" + std::to_string(1000 + i)));
}

// The first register is accepted and the second loses the link, so the sends are register one,
// register two, register two again and register three: four in all. Each of the three codes must
// lead to the same path.
TEST_F(RegistersSendContract, LostLinkReconnectsOnTxPortAndResendsTheSameRegister) {
    for (int lost : {-3, -4, -5}) {
        fake.Reset();
        fake.Script("SendRegisterEx2", "", {1, lost}, 1);
        Job job = OneScale(3);
        EXPECT_EQ(Run(job), "OK") << lost;
        std::vector<FakeCall> connects = fake.CallsOf("ClientConnectEx2");
        ASSERT_EQ(connects.size(), 2u);
        EXPECT_EQ(connects[0].port, 3000);
        EXPECT_EQ(connects[1].port, 3001);
        EXPECT_STREQ(connects[1].ip, "10.0.0.1");
        EXPECT_STREQ(connects[1].logPath, "wx-log");
        std::vector<FakeCall> sends = fake.CallsOf("SendRegisterEx2");
        ASSERT_EQ(sends.size(), 4u);
        // Comparing the whole 130 bytes shows that the loop did not step past the register whose
        // answer was lost.
        EXPECT_EQ(0, std::memcmp(sends[1].data, sends[2].data, 130)) << "same register again";
        EXPECT_EQ(sends[2].handle, connects[1].result) << "on the new connection";
        EXPECT_EQ(sends[3].handle, connects[1].result);
        std::vector<FakeCall> closes = fake.CallsOf("ClientCloseEx2");
        ASSERT_EQ(closes.size(), 2u);
        // The old handle must be closed before the new connection replaces it, or nothing would be
        // left to close it with.
        EXPECT_EQ(closes[0].handle, connects[0].result)
            << "the lost connection, before reconnecting";
        EXPECT_EQ(closes[1].handle, connects[1].result) << "the connection the loop left";
    }
}

TEST_F(RegistersSendContract, FailedReconnectionGivesUp) {
    fake.Script("SendRegisterEx2", "", {-4}, 1);
    // The first answer opens the connection and the other six fail the reconnection, which has six
    // tries of its own. That makes the seven connects expected below. The last answer must stay 0,
    // because the handle of the final close is checked against it.
    fake.Script("ClientConnectEx2", "", {1, 0, 0, -1, 0, 0, 0}, 1);
    Job job = OneScale(3);
    EXPECT_EQ(Run(job), "10.0.0.1");
    std::vector<FakeCall> connects = fake.CallsOf("ClientConnectEx2");
    ASSERT_EQ(connects.size(), 7u);
    for (size_t i = 1; i < connects.size(); ++i)
        EXPECT_EQ(connects[i].port, 3001);
    // The register whose link was lost is not sent again, since no new connection was made, and
    // the two after it are not tried.
    EXPECT_EQ(fake.CallsOf("SendRegisterEx2").size(), 1u);
    std::vector<FakeCall> closes = fake.CallsOf("ClientCloseEx2");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].handle, connects[0].result) << "the lost connection, before reconnecting";
    EXPECT_EQ(closes[1].handle, 0) << "the last connect result replaced the connection";
}

// A link that is lost again at every resend of the same register must not keep the worker
// reconnecting for ever.
TEST_F(RegistersSendContract, ReconnectionsOfOneRegisterAreBounded) {
    // With an empty list and a fallback of -3, every send loses the link while every connect
    // succeeds. Only the limit on reconnections can end this job.
    fake.Script("SendRegisterEx2", "", {}, -3);
    Job job = OneScale(2);
    EXPECT_EQ(Run(job), "10.0.0.1");
    EXPECT_EQ(fake.CallsOf("ClientConnectEx2").size(), 7u); // first connection and 6 more
    // Each of the seven connections carries exactly one send before it is lost.
    EXPECT_EQ(fake.CallsOf("SendRegisterEx2").size(), 7u);
    // Each register has its own budget: one lost link per register still completes.
    fake.Reset();
    // Register one loses the link six times, which is its whole budget, and is accepted at the
    // seventh send. Register two then loses it once and is accepted. A budget shared by the whole
    // job would fail at that seventh loss.
    fake.Script("SendRegisterEx2", "", {-3, -3, -3, -3, -3, -3, 1, -5, 1}, 1);
    EXPECT_EQ(Run(job), "OK");
}

TEST_F(RegistersSendContract, WireRegisterCarriesAddressGroupAndPadding) {
    Job job;
    ScaleSpec spec{7, "10.0.0.1"};
    spec.group = 12;
    job.AddScale(spec);
    std::string long140;
    for (int i = 0; i < 140; ++i)
        long140 += static_cast<char>('A' + i % 26);
    job.AddRegister("X4abcdef");
    job.AddRegister("L2abcdef"); // code page 1252 (936 has a program of its own)
    job.AddRegister("ABCDEFGHIJKLMNOPQRST");
    job.AddRegister("");
    job.AddRegister(long140);
    EXPECT_EQ(Run(job), "OK");
    std::vector<std::string> data = SentData("10.0.0.1");
    ASSERT_EQ(data.size(), 5u);
    // The third and fourth characters, "ab", give way to the two digits of group 12, while the
    // rest of the text keeps its place.
    EXPECT_EQ(data[0], ExpectedWire(7, "X412cdef"));
    EXPECT_EQ(data[1], ExpectedWire(7, "L2abcdef"));
    // Two address digits, 20 characters of text and 108 zeros make 130.
    EXPECT_EQ(data[2], "07ABCDEFGHIJKLMNOPQRST" + std::string(108, '0'));
    // An empty register is not skipped: it goes out as the address followed by padding alone.
    EXPECT_EQ(data[3], "07" + std::string(128, '0'));
    // The text is 140 characters long, so its last 12 are dropped and no padding is added.
    EXPECT_EQ(data[4], "07" + long140.substr(0, 128));
}

// Only the exact text "500RANGE" gives 0. A difference in case, a longer name that starts the same
// way and an empty model all give 1, so the comparison must be neither case-blind nor by prefix.
TEST_F(RegistersSendContract, RangeModeFollowsTheExactModel) {
    struct Case {
        const char* model;
        uint8_t rangeMode;
    } cases[] = {{"500RANGE", 0}, {"500range", 1}, {"500RANGE2", 1}, {"", 1}};
    for (const Case& c : cases) {
        fake.Reset();
        Job job = OneScale(3, c.model);
        EXPECT_EQ(Run(job), "OK");
        std::vector<FakeCall> sends = fake.CallsOf("SendRegisterEx2");
        ASSERT_EQ(sends.size(), 3u);
        for (const FakeCall& s : sends)
            EXPECT_EQ(s.byte, c.rangeMode) << c.model;
    }
}

// Zero and negative counts both mean an empty list. The check at the end covers connects too: a
// scale is not even contacted when there is nothing to send.
TEST_F(RegistersSendContract, NothingToDoGivesOkWithoutCalls) {
    Job noRegisters = OneScale(0);
    EXPECT_EQ(Run(noRegisters), "OK");
    Job scales = OneScale(2);
    EXPECT_STREQ(RegistersSend(scales.Scales(), 0, scales.Registers(), 2, 0, 0), "OK");
    EXPECT_STREQ(RegistersSend(scales.Scales(), -1, scales.Registers(), -4, 0, 0), "OK");
    EXPECT_EQ(fake.Calls().size(), 0u);
}

TEST_F(RegistersSendContract, ResultNamesFailedScalesInTheOrderTheyFinished) {
    Job job;
    job.AddScale({1, "10.0.0.1"}); // gives up while sending, after the pause before closing
    job.AddScale({2, "10.0.0.2"}); // reached
    job.AddScale({3, "10.0.0.3"}); // never connects, so it finishes first
    job.AddRegister("AGM1");
    // Scale 1 connects but has every send refused, while scale 3 below has every connect refused.
    // The expected text names 3 before 1, the reverse of their order in the list, so a result
    // built in list order would fail.
    fake.Script("SendRegisterEx2", "10.0.0.1", {}, 0);
    fake.Script("ClientConnectEx2", "10.0.0.3", {}, 0);
    EXPECT_EQ(Run(job), "10.0.0.3;10.0.0.1");
    EXPECT_EQ(fake.CallsOf("SendRegisterEx2", "10.0.0.2").size(), 1u);
    std::set<uint64_t> threads;
    for (const FakeCall& c : fake.CallsOf("ClientConnectEx2"))
        threads.insert(c.thread);
    EXPECT_EQ(threads.size(), 3u) << "one worker thread per scale";
}

TEST_F(RegistersSendContract, ResultTextStaysWithinItsBufferWhenManyScalesFail) {
    Job job;
    for (int i = 0; i < 64; ++i) {
        char ip[32];
        // Fourteen fixed characters and five digits make 19, the longest address that is kept
        // whole. With its separator each entry takes 20, so 64 of them would need 1279 characters.
        std::snprintf(ip, sizeof ip, "failing.scale.%05d", i); // 19 characters
        job.AddScale({i, ip});
    }
    job.AddRegister("AGM1");
    fake.Script("ClientConnectEx2", "", {}, 0);
    std::string result = Run(job);
    // Forty addresses of 19 characters and 39 separators give 799.
    EXPECT_EQ(result.size(), 40u * 20u - 1u) << "40 whole entries fit in 819 characters";
    EXPECT_NE(result.back(), ';');
    EXPECT_NE(result, "OK");
    // Each multiple of 20 must start an entry, which shows that none was cut short. Only the
    // common prefix is compared because the workers may finish in any order.
    for (size_t at = 0; at < result.size(); at += 20)
        EXPECT_EQ(result.compare(at, 14, "failing.scale."), 0) << result;
}

// The cut applies both to the address used for connecting and to the name given back in the
// result, so a caller that looks for its own longer text there will not find it.
TEST_F(RegistersSendContract, LongAddressIsCutTo19Characters) {
    Job job;
    job.AddScale({1, "10.0.0.1-and-much-more-text"});
    job.AddRegister("AGM1");
    fake.Script("ClientConnectEx2", "", {}, 0);
    EXPECT_EQ(Run(job), "10.0.0.1-and-much-m");
    std::vector<FakeCall> connects = fake.CallsOf("ClientConnectEx2");
    ASSERT_FALSE(connects.empty());
    EXPECT_STREQ(connects[0].ip, "10.0.0.1-and-much-m");
}

// The address goes out as two digits, so only 0 to 99 can be sent. Scales -1 and 100 are reported
// as failed beside a good one, which must still be served.
TEST_F(RegistersSendContract, ScaleWithAnAddressOutsideTwoDigitsIsNeverContacted) {
    Job job;
    job.AddScale({-1, "10.0.0.1"});
    job.AddScale({5, "10.0.0.5"});
    job.AddScale({100, "10.0.0.100"});
    job.AddRegister("AGM1");
    std::string result = Run(job);
    // The order of the two failed scales is not fixed, so both orders are accepted.
    EXPECT_TRUE(result == "10.0.0.1;10.0.0.100" || result == "10.0.0.100;10.0.0.1") << result;
    for (const FakeCall& c : fake.Calls())
        EXPECT_STREQ(c.ip, "10.0.0.5") << c.function << " reached a scale without address";
    EXPECT_EQ(SentData("10.0.0.5"), (std::vector<std::string>{ExpectedWire(5, "AGM1")}));
}

TEST_F(RegistersSendContract, ServesMoreThan64ScalesAtOnce) {
    Job job;
    // Seventy is more than the 64 handles that one Windows wait call can take, and the addresses 0
    // to 69 still fit in two digits.
    const int count = 70;
    for (int i = 0; i < count; ++i)
        job.AddScale({i, "10.0.1." + std::to_string(i)});
    job.AddRegister("AGM1");
    job.AddRegister("AGM2");
    // One failure at the highest index shows that the outcome of a scale beyond the first 64 is
    // collected as well. The loop below stops before it and checks only the 69 that answer.
    fake.Script("ClientConnectEx2", "10.0.1.69", {}, 0);
    EXPECT_EQ(Run(job), "10.0.1.69");
    for (int i = 0; i < count - 1; ++i) {
        std::string ip = "10.0.1." + std::to_string(i);
        EXPECT_EQ(SentData(ip),
                  (std::vector<std::string>{ExpectedWire(i, "AGM1"), ExpectedWire(i, "AGM2")}))
            << ip;
        EXPECT_EQ(fake.CallsOf("ClientCloseEx2", ip).size(), 1u) << ip;
    }
}

// Cancelled at a scale's last register, the job lets go of a worker that is still in its
// closing call once the closing pause is over: the scale had everything and stays ok.
struct CancelAtTheLastProgress {
    // The cancel is made from inside the callback while RegistersSend is still running. It waits
    // for done to equal total, so every register has been accepted by then.
    static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void*) {
        if (event->kind == KESTROLAN_EVENT_PROGRESS && event->done == event->total)
            KestrolanCancel();
    }
};

TEST_F(RegistersSendContract, AScaleLetGoInItsClosingCallAfterEverythingStaysOk) {
    // The delay holds the worker inside its close call long enough for the job to stop waiting for
    // it.
    fake.SetCloseDelay(3000);
    KestrolanSetEventCallback(CancelAtTheLastProgress::OnEvent, nullptr);
    const std::string result = Run(OneScale(3));
    // The callback is removed before anything is checked, so that it cannot cancel the jobs of
    // later tests.
    KestrolanSetEventCallback(nullptr, nullptr);
    const nlohmann::json report = nlohmann::json::parse(KestrolanLastReport());
    EXPECT_EQ(report["cancelled"], true);
    EXPECT_EQ(report["scales"][0]["outcome"], "ok") << report.dump();
    EXPECT_EQ(report["scales"][0]["accepted"], 3);
    EXPECT_EQ(result, "OK") << "a scale that had everything is no failed scale";
    // The let-go worker's close comes back after the call: waited for here, so that it is not
    // counted among the next test's calls.
    fake.SetCloseDelay(0);
    // The wait is bounded at 500 rounds of 10 ms, about five seconds, so a close that never comes
    // fails the check below instead of hanging the run.
    for (int wait = 0; wait < 500 && fake.CallsOf("ClientCloseEx2").empty(); ++wait)
        platform::SleepMilliseconds(10);
    EXPECT_EQ(fake.CallsOf("ClientCloseEx2").size(), 1u);
}

TEST_F(RegistersSendContract, CloseTimeBelowMinusOneReturnsAtOnce) {
    Job job = OneScale(1);
    EXPECT_EQ(Run(job, -1000), "OK");
    // INT32_MIN is the extreme case: it has no positive counterpart in 32 bits, so negating it or
    // subtracting from it would overflow.
    EXPECT_EQ(Run(job, INT32_MIN), "OK");
}

} // namespace

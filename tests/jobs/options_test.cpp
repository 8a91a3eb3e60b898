// The options of later jobs: their one table (ranges, unknown options, a thread's own options)
// and, against the scripted fake, which argument or number of tries each option reaches in the
// calls of a register job and of an image job. With the defaults every call is as it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fake_wirex_client.h"
#include "jobs/job_options.h"
#include "jobs/send_fixture.h"
#include "kestrolan.h"

namespace {

constexpr int32_t kConnectSeconds = KESTROLAN_OPTION_CONNECT_SECONDS;
constexpr int32_t kConnectTries = KESTROLAN_OPTION_CONNECT_TRIES;
constexpr int32_t kAnswerSeconds = KESTROLAN_OPTION_ANSWER_SECONDS;
constexpr int32_t kMaxWorkers = KESTROLAN_OPTION_MAX_WORKERS;

// Puts every option back to its default, whatever a test left.
void ResetOptions() {
    // The values come from a fresh JobOptions, so this follows a changed default by itself;
    // DefaultsAreTheOriginalLimits is what pins the numbers.
    const JobOptions defaults;
    KestrolanSetOption(kConnectSeconds, defaults.connectSeconds);
    KestrolanSetOption(kConnectTries, defaults.connectTries);
    KestrolanSetOption(kAnswerSeconds, defaults.answerSeconds);
    KestrolanSetOption(kMaxWorkers, defaults.maxWorkers);
}

class OptionTable : public ::testing::Test {
  protected:
    // KestrolanSetOption changes process-wide values, so one left behind would reach the tests
    // that run later in this process.
    void TearDown() override { ResetOptions(); }
};

TEST_F(OptionTable, DefaultsAreTheOriginalLimits) {
    EXPECT_EQ(KestrolanGetOption(kConnectSeconds), 10);
    EXPECT_EQ(KestrolanGetOption(kConnectTries), 6);
    EXPECT_EQ(KestrolanGetOption(kAnswerSeconds), 10);
    EXPECT_EQ(KestrolanGetOption(kMaxWorkers), 0);
}

TEST_F(OptionTable, RangesAreEnforcedAndARefusedValueKeepsTheOldOne) {
    struct Case {
        int32_t option;
        int64_t low, high;
    } cases[] = {
        {kConnectSeconds, 1, 60},
        {kConnectTries, 1, 20},
        {kAnswerSeconds, 1, 60},
        {kMaxWorkers, 0, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(KestrolanSetOption(c.option, c.low), 0);
        EXPECT_EQ(KestrolanGetOption(c.option), c.low);
        // The high end is set last, so it is the old value that the refused ones below must leave
        // in place.
        EXPECT_EQ(KestrolanSetOption(c.option, c.high), 0);
        EXPECT_EQ(KestrolanGetOption(c.option), c.high);
        // Out of range, also values whose low 32 bits would be in range.
        for (int64_t bad : {c.low - 1, c.high + 1, int64_t{1} << 32 | 5, INT64_MIN, INT64_MAX}) {
            EXPECT_EQ(KestrolanSetOption(c.option, bad), -2) << bad;
            EXPECT_EQ(KestrolanGetOption(c.option), c.high) << bad;
        }
    }
}

TEST_F(OptionTable, UnknownOptionsAreRefused) {
    // The value 1 lies in the range of all four options, so the refusal can come only from the
    // option number: -1 here, against -2 for a bad value. No range reaches below 0, so -1 from
    // KestrolanGetOption cannot be mistaken for a setting.
    for (int32_t option : {0, 5, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(KestrolanSetOption(option, 1), -1) << option;
        EXPECT_EQ(KestrolanGetOption(option), -1) << option;
    }
}

TEST_F(OptionTable, AThreadsOwnOptionsHideTheProcessWideOnesFromItsJobsOnly) {
    ASSERT_EQ(KestrolanSetOption(kConnectSeconds, 7), 0);
    JobOptions own;
    own.connectSeconds = 3;
    own.maxWorkers = 2;
    JobOptions seenElsewhere;
    {
        ScopedJobOptions scope(own);
        EXPECT_EQ(CurrentJobOptions().connectSeconds, 3);
        EXPECT_EQ(CurrentJobOptions().maxWorkers, 2);
        {
            JobOptions inner;
            inner.connectSeconds = 4;
            // Scopes nest: while this one lives connectSeconds is 4, and its end gives back the 3
            // of the outer scope, not the process-wide 7.
            ScopedJobOptions nested(inner);
            EXPECT_EQ(CurrentJobOptions().connectSeconds, 4);
        }
        EXPECT_EQ(CurrentJobOptions().connectSeconds, 3) << "the outer scope again";
        // The other thread starts while the scope is open but has none of its own, so it sees the
        // process-wide 7 and the default of 0 workers, not 3 and 2.
        std::thread other([&] { seenElsewhere = CurrentJobOptions(); });
        other.join();
        // The process-wide option is unchanged by a scope.
        EXPECT_EQ(KestrolanGetOption(kConnectSeconds), 7);
    }
    EXPECT_EQ(seenElsewhere.connectSeconds, 7);
    EXPECT_EQ(seenElsewhere.maxWorkers, 0);
    EXPECT_EQ(CurrentJobOptions().connectSeconds, 7) << "the scope has ended";
}

// --- what each option reaches ---------------------------------------------------------------

struct Limits {
    int connectSeconds, connectTries, answerSeconds;
};

struct Row {
    const char* what;
    std::vector<std::pair<int32_t, int64_t>> set; // options set before the job
    Limits expected;
};

// expected gives all three limits, so a row that sets one option also checks that the other two
// stay at their defaults.
const Row kRows[] = {
    {"defaults", {}, {10, 6, 10}},
    {"connect seconds", {{kConnectSeconds, 2}}, {2, 6, 10}},
    {"one connect try", {{kConnectTries, 1}}, {10, 1, 10}},
    {"twenty connect tries", {{kConnectTries, 20}}, {10, 20, 10}},
    {"answer seconds", {{kAnswerSeconds, 3}}, {10, 6, 3}},
    {"all at once", {{kConnectSeconds, 60}, {kConnectTries, 3}, {kAnswerSeconds, 1}}, {60, 3, 1}},
};

class OptionsReachTheCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
    }
    void TearDown() override { ResetOptions(); }

    // Scale 10.0.0.1 never answers a connect; 10.0.0.2 connects once, loses its link at the
    // second unit and can then not be reached again.
    void ScriptAwayAndLost() {
        // ExpectCalls counts calls exactly, so those recorded for an earlier row or job have to go
        // first.
        fake.Reset();
        // The last argument answers the calls beyond the list: with an empty list, every connect
        // to this scale gets 0.
        fake.Script("ClientConnectEx2", "10.0.0.1", {}, 0);
        fake.Script("ClientConnectEx2", "10.0.0.2", {1}, -1);
        // The first send is accepted; -4 at the second reports the lost link and makes the job
        // reconnect, which the -1 answers above then defeat.
        fake.Script("SendRegisterEx2", "10.0.0.2", {1, -4}, 1);
    }

    // Every connect and send of the job carries the row's limits, and the connection and the
    // reconnection are tried as often as it says.
    void ExpectCalls(const Limits& limits) {
        std::vector<FakeCall> away = fake.CallsOf("ClientConnectEx2", "10.0.0.1");
        ASSERT_EQ(away.size(), static_cast<size_t>(limits.connectTries));
        for (const FakeCall& c : away) {
            EXPECT_EQ(c.port, 3000);
            EXPECT_EQ(c.number, limits.connectSeconds);
        }
        std::vector<FakeCall> lost = fake.CallsOf("ClientConnectEx2", "10.0.0.2");
        // One successful connect on 3000, the fixture's rxPort, then the reconnection's tries on
        // its txPort 3001: 7 calls with the default of 6 tries.
        ASSERT_EQ(lost.size(), static_cast<size_t>(1 + limits.connectTries));
        for (size_t i = 0; i < lost.size(); ++i) {
            EXPECT_EQ(lost[i].port, i == 0 ? 3000 : 3001) << i;
            EXPECT_EQ(lost[i].number, limits.connectSeconds) << i;
        }
        std::vector<FakeCall> sends = fake.CallsOf("SendRegisterEx2");
        ASSERT_EQ(sends.size(), 2u);
        for (const FakeCall& c : sends)
            EXPECT_EQ(c.number, limits.answerSeconds);
    }

    static send_test::Job TwoScales(int registers) {
        send_test::Job job;
        job.AddScale({1, "10.0.0.1"});
        job.AddScale({2, "10.0.0.2"});
        for (int i = 0; i < registers; ++i)
            job.AddRegister("AGM" + std::to_string(1000 + i));
        return job;
    }

    static std::vector<std::string> Failed(const std::string& result) {
        std::vector<std::string> names;
        size_t from = 0;
        for (size_t semicolon; (semicolon = result.find(';', from)) != std::string::npos;
             from = semicolon + 1)
            names.push_back(result.substr(from, semicolon - from));
        names.push_back(result.substr(from));
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeWirex fake;
};

TEST_F(OptionsReachTheCalls, RegisterJob) {
    send_test::Job job = TwoScales(3);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // Options persist from row to row, so each row starts from the defaults.
        ResetOptions();
        for (const auto& [option, value] : row.set)
            ASSERT_EQ(KestrolanSetOption(option, value), 0);
        ScriptAwayAndLost();
        std::string result = RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(),
                                           job.RegisterCount(), 0, 0);
        EXPECT_EQ(Failed(result), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
        ExpectCalls(row.expected);
    }
}

TEST_F(OptionsReachTheCalls, ImageJob) {
    send_test::Job job = TwoScales(0);
    // The image has to yield at least two units, since the script loses the link at the second
    // send.
    std::vector<uint8_t> image(3 * 520, 0x41);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        ResetOptions();
        for (const auto& [option, value] : row.set)
            ASSERT_EQ(KestrolanSetOption(option, value), 0);
        ScriptAwayAndLost();
        std::string result = MultiImageSendBytes(job.Scales(), job.ScaleCount(), image.data(),
                                                 static_cast<int32_t>(image.size()), 0, 0);
        EXPECT_EQ(result.substr(0, 4), "{-1}") << result;
        ExpectCalls(row.expected);
    }
}

// A job reads the options once, when it starts: what its thread's own options say, else the
// process-wide ones.
TEST_F(OptionsReachTheCalls, AJobTakesItsThreadsOwnOptions) {
    send_test::Job job = TwoScales(3);
    ASSERT_EQ(KestrolanSetOption(kConnectTries, 2), 0);
    JobOptions own;
    own.connectSeconds = 5;
    own.connectTries = 4;
    own.answerSeconds = 6;
    std::thread host([&] {
        // The scope is opened on the thread that calls RegistersSend, because it holds for that
        // thread alone.
        ScopedJobOptions scope(own);
        ScriptAwayAndLost();
        RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(), job.RegisterCount(), 0, 0);
    });
    host.join();
    ExpectCalls({5, 4, 6});
    ScriptAwayAndLost();
    RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(), job.RegisterCount(), 0, 0);
    // This thread has no scope, so the 2 tries come from the process-wide option and both 10s from
    // the defaults; nothing of own is left.
    ExpectCalls({10, 2, 10});
}

} // namespace

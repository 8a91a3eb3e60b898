// The send log of whole jobs through the exported functions, against the scripted fake
// communication library. logEnabled lasts for the life of the process, so the order of the
// tests matters: the first one runs before any RegistersSend2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "fake_wirex_client.h"
#include "log_fixture.h"

using namespace logtest;

namespace {

struct Statistics {
    int status = -1, sent = -1;
    double average = -1, total = -1;
    std::string totalText;
};

Statistics ReadStatistics(int master) {
    char name[32];
    std::snprintf(name, sizeof name, "fich.%02d", master);
    std::string text = ReadAll(fs::path("tmp") / name);
    static const std::regex form(
        "(-?[0-9]+);(-?[0-9]+);([0-9]+[.][0-9]{3});([0-9]+[.][0-9]{3})\r\n");
    std::smatch m;
    Statistics s;
    EXPECT_TRUE(std::regex_match(text, m, form)) << name << ": " << text;
    if (m.size() != 5) return s;
    s.status = std::stoi(m[1]);
    s.sent = std::stoi(m[2]);
    s.average = std::stod(m[3]);
    s.total = std::stod(m[4]);
    s.totalText = m[4];
    return s;
}

// Every line stamp of a log is UTC: near the test's own UTC clock. The program runs with a
// time zone far from UTC on POSIX, so local time would be hours away.
void ExpectUtcStamps(const std::string& log) {
    static const std::regex stamp("([0-9]{2})/([0-9]{2})/([0-9]{4}) ([0-9]{2}):([0-9]{2}):"
                                  "([0-9]{2}):[0-9]{3}: ");
    std::time_t now = std::time(nullptr);
    int stamps = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), stamp), end; it != end; ++it) {
        std::tm parts{};
        parts.tm_mday = std::stoi((*it)[1]);
        parts.tm_mon = std::stoi((*it)[2]) - 1;
        parts.tm_year = std::stoi((*it)[3]) - 1900;
        parts.tm_hour = std::stoi((*it)[4]);
        parts.tm_min = std::stoi((*it)[5]);
        parts.tm_sec = std::stoi((*it)[6]);
        // timegm is not everywhere: compare against gmtime of now, turned through mktime alike.
        std::tm nowUtc = *std::gmtime(&now);
        double difference = std::difftime(std::mktime(&parts), std::mktime(&nowUtc));
        EXPECT_LT(std::abs(difference), 300.0) << (*it).str();
        ++stamps;
    }
    EXPECT_GT(stamps, 0);
}

// The statistics line's times agree with the statistics file of the same scale.
void ExpectSameTimes(const std::string& log, const Statistics& stats) {
    static const std::regex times("Medio:\t([0-9]+[.][0-9]{3})[(]ms[)]\\]   [|]   \\[Tiempo Total: "
                                  "([0-9]+[.][0-9]{3})[(]s[)]");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, times));
    EXPECT_EQ(stats.totalText, m[2].str());
    double meanMs = std::stod(m[1]);
    ASSERT_GT(stats.sent, 0);
    EXPECT_NEAR(meanMs, stats.total * 1000.0 / stats.sent, 0.5 / stats.sent + 0.002);
    EXPECT_NEAR(stats.average, meanMs / 1000.0, 0.0006);
    EXPECT_GT(stats.total, 0.0);
}

class SendLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded());
        FreshFolders();
    }
    void TearDown() override {
        fs::remove_all("Logs");
        fs::remove_all("tmp");
    }
    FakeWirex fake;
};

} // namespace

TEST_F(SendLog, RegistersSendAloneWritesNoLog) {
    Job job({{1, "192.0.2.1"}}, 3);
    EXPECT_EQ("OK", job.Send());
    EXPECT_TRUE(LogFileNames().empty());
    EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(SendLog, EachOutcomeOfAJobIsLoggedAndCounted) {
    // One job, four scales, each with its own outcome.
    fake.Script("ClientConnectEx2", "192.0.2.2", {}, -1);
    fake.Script("SendRegisterEx2", "192.0.2.3", {1, 1, 1, 1, 0, 0, 0, 0, 0, 0});
    fake.Script("SendRegisterEx2", "192.0.2.4", {1, 1, 1, 1, -2});
    Job job({{1, "192.0.2.1"}, {2, "192.0.2.2"}, {3, "192.0.2.3"}, {4, "192.0.2.4"}}, 10);
    std::string before = LocalStampNow();
    std::string result = job.Send2();
    std::string after = LocalStampNow();
    EXPECT_TRUE(result == "192.0.2.2;192.0.2.3" || result == "192.0.2.3;192.0.2.2") << result;

    std::vector<std::string> names = LogFileNames();
    ASSERT_EQ(4u, names.size());
    std::string stamp = names[0].substr(0, 16);
    EXPECT_TRUE(stamp == before || stamp == after) << stamp << " local " << before;

    struct Case {
        int master;
        Outcome outcome;
        int accepted;
        int status;
    } cases[] = {
        {1, Outcome::Completed, 10, 0},
        {2, Outcome::ConnectFailed, 0, 3},
        {3, Outcome::SendFailed, 4, 1},
        {4, Outcome::Completed, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("master address " + std::to_string(c.master));
        std::string ip = "192.0.2." + std::to_string(c.master);
        std::string log = ReadAll(LogFolder() / LogName(stamp, c.master, ip));
        EXPECT_EQ(ExpectedPart(c.outcome, 10, c.accepted), WithoutClock(log));
        ExpectUtcStamps(log);
        Statistics stats = ReadStatistics(c.master);
        EXPECT_EQ(c.status, stats.status);
        EXPECT_EQ(c.accepted, stats.sent);
        if (c.outcome == Outcome::ConnectFailed)
            EXPECT_EQ("3;0;0.000;0.000\r\n", ReadAll(fs::path("tmp") / "fich.02"));
        else
            ExpectSameTimes(log, stats);
    }
}

TEST_F(SendLog, JobsWithinOneMinuteAppendToOneFile) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        FreshFolders();
        Job job({{7, "192.0.2.7"}}, 3);
        std::string before = LocalStampNow();
        EXPECT_EQ("OK", job.Send2());
        EXPECT_EQ("OK", job.Send2());
        if (LocalStampNow() != before) continue; // the minute turned between the two jobs
        ASSERT_EQ(std::vector<std::string>{LogName(before, 7, "192.0.2.7")}, LogFileNames());
        std::string part = ExpectedPart(Outcome::Completed, 3, 3);
        EXPECT_EQ(part + part, WithoutClock(ReadAll(LogFolder() / LogFileNames()[0])));
        return;
    }
    FAIL() << "the minute turned during both attempts";
}

// Two scales of one job with one master address: each log tells its own scale's figures, and
// the statistics file (one per master address) holds the whole figures of one of them.
TEST_F(SendLog, ScalesSharingAMasterAddressKeepTheirOwnFigures) {
    // The second scale accepts 3 registers and then refuses; the first takes all 30.
    fake.Script("SendRegisterEx2", "192.0.2.52", {1, 1, 1, 0, 0, 0, 0, 0, 0}, 0);
    Job job({{5, "192.0.2.51"}, {5, "192.0.2.52"}}, 30);
    EXPECT_EQ("192.0.2.52", job.Send2());
    std::vector<std::string> names = LogFileNames();
    ASSERT_EQ(2u, names.size());
    std::string stamp = names[0].substr(0, 16);
    std::string completed = ReadAll(LogFolder() / LogName(stamp, 5, "192.0.2.51"));
    std::string failed = ReadAll(LogFolder() / LogName(stamp, 5, "192.0.2.52"));
    EXPECT_EQ(ExpectedPart(Outcome::Completed, 30, 30), WithoutClock(completed));
    EXPECT_EQ(ExpectedPart(Outcome::SendFailed, 30, 3), WithoutClock(failed));
    Statistics stats = ReadStatistics(5);
    EXPECT_TRUE((stats.status == 0 && stats.sent == 30) || (stats.status == 1 && stats.sent == 3))
        << stats.status << ";" << stats.sent;
    ExpectSameTimes(stats.status == 0 ? completed : failed, stats);
}

TEST_F(SendLog, MissingFoldersLoseOnlyTheFiles) {
    fake.Script("SendRegisterEx2", "", {1, -2, 1, 1});
    fs::remove_all("Logs");
    fs::remove_all("tmp");
    Job job({{8, "192.0.2.8"}}, 4);
    EXPECT_EQ("OK", job.Send2());
    EXPECT_EQ(4u, fake.CallsOf("SendRegisterEx2").size());
    EXPECT_FALSE(fs::exists("Logs"));
    EXPECT_FALSE(fs::exists("tmp"));

    // The log without the statistics, and the other way round.
    fs::create_directories(LogFolder());
    EXPECT_EQ("OK", job.Send2());
    EXPECT_EQ(1u, LogFileNames().size());
    EXPECT_FALSE(fs::exists("tmp"));
    fs::remove_all("Logs");
    fs::create_directories("tmp");
    EXPECT_EQ("OK", job.Send2());
    EXPECT_FALSE(fs::exists("Logs"));
    EXPECT_EQ(0, ReadStatistics(8).status);
}

TEST_F(SendLog, HostileAddressKeepsTheLogInItsFolder) {
    fake.Script("ClientConnectEx2", "", {}, -1);
    Job job({{9, "..\\..\\x/../y:z"}}, 1);
    EXPECT_EQ("..\\..\\x/../y:z", job.Send2());
    std::vector<std::string> names = LogFileNames();
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ("_09_______x____y_z.txt", names[0].substr(16)) << names[0];
    EXPECT_EQ(ExpectedPart(Outcome::ConnectFailed, 1, 0),
              WithoutClock(ReadAll(LogFolder() / names[0])));
}

TEST_F(SendLog, RegistersSendAfterRegistersSend2KeepsLogging) {
    Job job({{10, "192.0.2.10"}}, 2);
    EXPECT_EQ("OK", job.Send());
    std::vector<std::string> names = LogFileNames();
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(ExpectedPart(Outcome::Completed, 2, 2),
              WithoutClock(ReadAll(LogFolder() / names[0])));
    EXPECT_EQ(0, ReadStatistics(10).status);
}

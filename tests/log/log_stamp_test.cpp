// A send after RegistersSend2 logs under RegistersSend2's stamp, also in a later minute. Waits
// for the local minute to turn (at most a minute), so it has a program of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_wirex_client.h"
#include "log_fixture.h"

using namespace logtest;

TEST(SendLogStamp, LaterSendsKeepTheFirstStamp) {
    FakeWirex fake;
    ASSERT_TRUE(fake.Loaded());
    FreshFolders();
    Job job({{5, "192.0.2.31"}}, 2);
    EXPECT_EQ("OK", job.Send2());
    std::vector<std::string> names = LogFileNames();
    ASSERT_EQ(1u, names.size());
    std::string stamp = names[0].substr(0, 16);
    EXPECT_EQ(LogName(stamp, 5, "192.0.2.31"), names[0]);

    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(75);
    while (LocalStampNow() == stamp && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_NE(stamp, LocalStampNow());

    EXPECT_EQ("OK", job.Send());
    EXPECT_EQ(names, LogFileNames());
    std::string part = ExpectedPart(Outcome::Completed, 2, 2);
    EXPECT_EQ(part + part, WithoutClock(ReadAll(LogFolder() / names[0])));
    fs::remove_all("Logs");
    fs::remove_all("tmp");
}

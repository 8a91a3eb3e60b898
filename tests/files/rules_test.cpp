// The configured files' rules inside the library: where each file is, the one path limit, and
// the job options that the INI's [config] sets for its own job.
#include <gtest/gtest.h>

#include <string>

#include "config/configured_files.h"
#include "configured/configured_fixture.h"
#include "events/job_report.h"
#include "jobs/configured_send.h"
#include "jobs/job.h"
#include "kestrolan.h"

namespace {

using configured_test::WriteFile;

std::string Native(std::string path) {
    for (char& c : path)
        if (c == '/') c = platform::kPathSeparator;
    return path;
}

TEST(ConfiguredPaths, EachFileWhereItsEntryPointLooks) {
    const ConfiguredFiles below = FilesBelowPrefix("shop/", ItemsSource::ExtendedItemsFile);
    EXPECT_EQ(below.iniPath, "shop/" + Native("./kestrolanScales.ini"));
    EXPECT_EQ(below.itemsPath, "shop/" + Native("./kestrolanItems2.txt"));
    EXPECT_EQ(below.resultsPath, Native("./kestrolanResults.txt")) << "always the current folder";
    EXPECT_EQ(FilesBelowPrefix("shop/", ItemsSource::ItemsFile).itemsPath,
              Native("./kestrolanItems.txt"));

    struct Case {
        const char* ini;
        std::string iniRead, results;
    } named[] = {
        {"scales.ini", Native("./scales.ini"), Native("./kestrolanResults.txt")},
        {"a/b/scales.ini", "a/b/scales.ini", "a/b/kestrolanResults.txt"},
        {"/scales.ini", "/scales.ini", "/kestrolanResults.txt"},
#if defined(_WIN32)
        {"C:\\shop\\scales.ini", "C:\\shop\\scales.ini", "C:\\shop\\kestrolanResults.txt"},
#endif
    };
    for (const Case& c : named) {
        const ConfiguredFiles files = NamedFiles(c.ini, "goods.txt", 2);
        EXPECT_EQ(files.iniPath, c.iniRead);
        EXPECT_EQ(files.resultsPath, c.results);
        EXPECT_EQ(files.source, ItemsSource::ExtendedItemsFile);
        EXPECT_EQ(FilesProblem(files), "");
    }
    EXPECT_NE(FilesProblem(NamedFiles("s.ini", "i.txt", 0)), "");
}

TEST(ConfiguredPaths, OneLimitForEveryPath) {
    const std::string fits(kConfiguredPathLimit, 'p');
    EXPECT_EQ(PathProblem(fits), "");
    const std::string over = fits + "p";
    EXPECT_NE(PathProblem(over).find(over), std::string::npos) << "the message names the path";
    // The prefix that makes the INI path one character too long refuses the whole job.
    const std::string prefix(kConfiguredPathLimit - std::string("./kestrolanScales.ini").size() + 1,
                             'p');
    EXPECT_NE(FilesProblem(FilesBelowPrefix(prefix.c_str(), ItemsSource::ExtendedItemsFile)), "");
    EXPECT_EQ(
        FilesProblem(FilesBelowPrefix(prefix.substr(1).c_str(), ItemsSource::ExtendedItemsFile)),
        "");
}

// The INI's keys take the range of the library's own option of the same number.
TEST(IniJobOptions, RangesAreTheOptionsOwn) {
    for (const IniJobOptionKey& key : kIniJobOptionKeys) {
        SCOPED_TRACE(key.key);
        const int64_t before = KestrolanGetOption(key.option);
        EXPECT_EQ(KestrolanSetOption(key.option, key.low - 1), -2);
        EXPECT_EQ(KestrolanSetOption(key.option, key.low), 0);
        EXPECT_EQ(KestrolanSetOption(key.option, key.high), 0);
        EXPECT_EQ(KestrolanSetOption(key.option, key.high + 1), -2);
        EXPECT_EQ(KestrolanSetOption(key.option, before), 0);
    }
}

class IniJobOptionsRun : public configured_test::InFreshFolder {};

// A configured job runs with the options its INI sets validly; a value out of range or not a
// number leaves that key as the process has it; the process's own options stay as they were.
TEST_F(IniJobOptionsRun, TheJobRunsWithTheIniOptionsAndTheProcessKeepsItsOwn) {
    ASSERT_EQ(KestrolanSetOption(KESTROLAN_OPTION_ANSWER_SECONDS, 7), 0);
    struct Case {
        const char* config;
        JobOptions expected;
    } cases[] = {
        {"", {10, 6, 7, 0}},
        {"connect_seconds=2\r\nconnect_tries=1\r\n", {2, 1, 7, 0}},
        {"answer_seconds=60\r\nmax_workers=100000\r\n", {10, 6, 60, 100000}},
        {"connect_seconds=0\r\nconnect_tries=21\r\nanswer_seconds=2.5\r\nmax_workers=-1\r\n",
         {10, 6, 7, 0}},
        {"connect_seconds=5s\r\nconnect_tries= \r\n", {10, 6, 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        WriteFile("scales.ini", std::string("[config]\r\nscales=1\r\n") + c.config +
                                    "[scale01]\r\nIpAddress=127.0.0.1\r\n");
        WriteFile("goods.txt", "1,1,1.00,A,1,1,,0,0,0,\r\n");
        ResultText result;
        bool ran = false;
        JobOptions seen;
        RunConfiguredJob(NamedFiles("scales.ini", "goods.txt", 1), result, [&](ConfiguredInput&) {
            ran = true;
            seen = CurrentJobOptions();
        });
        ASSERT_TRUE(ran);
        EXPECT_EQ(seen.connectSeconds, c.expected.connectSeconds);
        EXPECT_EQ(seen.connectTries, c.expected.connectTries);
        EXPECT_EQ(seen.answerSeconds, c.expected.answerSeconds);
        EXPECT_EQ(seen.maxWorkers, c.expected.maxWorkers);
        EXPECT_EQ(CurrentJobOptions().connectSeconds, 10) << "the process's own, after the job";
    }
    EXPECT_EQ(KestrolanGetOption(KESTROLAN_OPTION_ANSWER_SECONDS), 7);
    ASSERT_EQ(KestrolanSetOption(KESTROLAN_OPTION_ANSWER_SECONDS, 10), 0);
}

} // namespace

// The service's own rules as functions: the command line that install writes and that tells our
// services from others, the text a failed job leaves in the event log, and the private files
// (the token) made and checked on the system the test runs on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "agent/service/private_file.h"
#include "agent/service/service_command_line.h"
#include "agent/service/service_messages.h"

namespace {

TEST(ServiceCommandLine, QuotesAsTheRuntimeSplits) {
    struct Case {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"C:\\Program Files\\Kestrolan\\kestrolanScales.ini",
         "\"C:\\Program Files\\Kestrolan\\kestrolanScales.ini\""},
        {"a\"b", "\"a\\\"b\""},
        // A folder that ends in a backslash: doubled before the closing quote, or the quote
        // would be taken as part of the argument.
        {"C:\\Shop Data\\", "\"C:\\Shop Data\\\\\""},
        {"C:\\x\\\"y z", "\"C:\\x\\\\\\\"y z\""},
        {"no\\space\\", "no\\space\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serve::QuoteArgument(c.argument), c.quoted) << c.argument;
}

TEST(ServiceCommandLine, OursIsWhatInstallWrites) {
    const std::string written = serve::ServiceCommandLine(
        "C:\\Program Files\\Kestrolan\\kestrolan.exe", "Shop 1", {"--ini", "C:\\d\\k.ini"});
    EXPECT_EQ(written, "\"C:\\Program Files\\Kestrolan\\kestrolan.exe\" service run --name "
                       "\"Shop 1\" --ini C:\\d\\k.ini");
    EXPECT_TRUE(serve::IsAgentCommandLine(written));
    struct Case {
        const char* line;
        bool ours;
    } cases[] = {
        {"C:\\k\\KESTROLAN.EXE service run --name K", true},
        {"\"C:\\k\\kestrolan.exe\" service run", true},
        {"C:\\windows\\system32\\spoolsv.exe", false},
        {"\"C:\\k\\kestrolan.exe\" serve --ini x", false},
        {"\"C:\\k\\kestrolan.exe\" service running", false},
        {"\"C:\\k\\notkestrolan.exe\" service run", false},
        {"\"C:\\k\\kestrolan.exe service run", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serve::IsAgentCommandLine(c.line), c.ours) << c.line;
}

TEST(ServiceMessages, FailedJobNamesEachScaleThatLacksAndWhy) {
    serve::JobRecord job;
    job.id = 12;
    job.reason = "items changed";
    job.outcome = "failed";
    job.result = "10.0.0.7";
    job.report = nlohmann::json::parse(R"({"scales": [
        {"address": "10.0.0.6", "master_address": 1, "outcome": "ok", "last_code": 0},
        {"address": "10.0.0.7", "master_address": 2, "outcome": "connect_failed",
         "last_code": -2}]})");
    EXPECT_EQ(serve::FailedJobText(job), "Sync job 12 (items changed) failed: 10.0.0.7\r\n"
                                         "Scale 10.0.0.7 (master 2): connect_failed, last code -2");

    job.result = "";
    job.report = nlohmann::json::parse(R"({"error": "no scales in the INI", "scales": []})");
    EXPECT_EQ(serve::FailedJobText(job),
              "Sync job 12 (items changed) failed: nothing sent\r\nno scales in the INI");

    job.report = nullptr;
    EXPECT_NE(serve::FailedJobText(job).find("no report"), std::string::npos);

    for (const char* outcome : {"ok", "cancelled"}) {
        job.outcome = outcome;
        EXPECT_EQ(serve::FailedJobText(job), "") << outcome;
    }
}

TEST(PrivateFile, MadePrivateAndOthersRefused) {
    const std::string made = "private_made";
    std::remove(made.c_str());
    std::string error;
    ASSERT_TRUE(serve::MakePrivateFile(made, "secret\n", &error)) << error;
    EXPECT_TRUE(serve::IsPrivateFile(made, &error)) << error;
    EXPECT_FALSE(serve::MakePrivateFile(made, "again", &error)) << "an existing file was replaced";

    // A file made as any program makes one: others may read it.
    const std::string plain = "private_plain";
    std::FILE* file = std::fopen(plain.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("secret\n", file);
    std::fclose(file);
    EXPECT_FALSE(serve::IsPrivateFile(plain, &error));
    EXPECT_NE(error.find(plain), std::string::npos) << error;
    std::remove(made.c_str());
    std::remove(plain.c_str());
}

} // namespace

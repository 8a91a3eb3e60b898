// The agent's rules with a stand-in for the library: one job at a time and requests folded
// into one, the items file taken only once saved, reports kept within their bound across a
// restart, a stop that cancels and keeps the report, a restart that runs the interrupted
// job again, and a fresh install that waits for its files and then syncs.
#include <thread>

#include "agent_fixture.h"

namespace serve_test {
namespace {

TEST_F(AgentTest, TheFirstStartSyncsTheFileAndAnUnchangedFileRunsNothingMore) {
    serve::Agent& agent = StartAgent();
    ASSERT_TRUE(WaitJobs(1));
    nlohmann::json job = agent.JobsJson()["jobs"][0];
    EXPECT_EQ(job["reason"], "items changed");
    EXPECT_EQ(job["outcome"], "ok");
    // A new time stamp with the same content is no change.
    WriteFile("kestrolanItems.txt", ReadFile("kestrolanItems.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fake_.Started(), 1);
    nlohmann::json scale = agent.ScalesJson()["scales"][0];
    EXPECT_EQ(scale["last_outcome"], "ok");
    EXPECT_EQ(scale["items_behind"], 2);
    EXPECT_EQ(scale["last_success"], "2026-12-24T09:00:01Z");
}

TEST_F(AgentTest, RequestsWhileAJobRunsBecomeOneJobAfterItAndNeverTwoRunAtOnce) {
    fake_.Hold(true);
    serve::Agent& agent = StartAgent();
    ASSERT_TRUE(fake_.WaitStarted(1));
    std::vector<std::thread> callers;
    std::vector<serve::Agent::SyncAnswer> answers(4);
    for (size_t i = 0; i < answers.size(); ++i)
        callers.emplace_back([&, i] { answers[i] = agent.RequestSync("request"); });
    for (std::thread& caller : callers)
        caller.join();
    int joined = 0;
    for (const serve::Agent::SyncAnswer& answer : answers) {
        EXPECT_TRUE(answer.running);
        joined += answer.queued ? 1 : 0;
    }
    EXPECT_EQ(joined, 3) << "all but the first join the waiting job";
    fake_.Hold(false);
    ASSERT_TRUE(WaitJobs(2));
    EXPECT_EQ(fake_.Started(), 2);
    EXPECT_EQ(fake_.MostAtOnce(), 1);
    EXPECT_EQ(agent.JobsJson()["jobs"][0]["reason"], "request");
}

TEST_F(AgentTest, AFileBeingWrittenIsTakenOnlyOnceItStopsChanging) {
    options_.settleMilliseconds = 1000;
    serve::Agent& agent = StartAgent();
    ASSERT_TRUE(WaitJobs(1));
    // Lines appended every 20 ms for 1.2 s: no two reads 1 s apart find the same content until
    // the writer is done.
    std::string whole;
    for (int code = 1; code <= 60; ++code) {
        whole += std::to_string(code) + ",1,2.00,ITEM,1,3,,0,0,0,\r\n";
        WriteFile("kestrolanItems.txt", whole);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fake_.WaitStarted(2));
    ASSERT_TRUE(WaitJobs(2));
    std::vector<std::string> seen = fake_.ItemsSeen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], whole);
    EXPECT_EQ(agent.JobsJson()["jobs"][0]["reason"], "items changed");
}

TEST_F(AgentTest, ReportsStayWithinTheirBoundAndSurviveARestart) {
    options_.keepJobs = 3;
    serve::Agent& agent = StartAgent();
    ASSERT_TRUE(WaitJobs(1));
    for (size_t n = 2; n <= 5; ++n) {
        agent.RequestSync("request");
        ASSERT_TRUE(fake_.WaitStarted(static_cast<int>(n)));
        ASSERT_TRUE(WaitJobs(3 < n ? 3 : n));
    }
    std::vector<int64_t> ids;
    const nlohmann::json jobs = agent.JobsJson();
    for (const nlohmann::json& job : jobs["jobs"])
        ids.push_back(job["id"]);
    EXPECT_EQ(ids, (std::vector<int64_t>{5, 4, 3}));
    nlohmann::json job;
    EXPECT_FALSE(agent.JobJson(2, &job));
    ASSERT_TRUE(agent.JobJson(4, &job));
    EXPECT_EQ(job["report"]["scales"][0]["outcome"], "ok");
    EXPECT_EQ(serve::FileNames(serve::InFolder(options_.folder, "jobs")).size(), 3u);

    agent_.reset();
    serve::Agent& again = StartAgent();
    EXPECT_EQ(again.JobsJson()["jobs"].size(), 3u);
    EXPECT_EQ(again.ScalesJson()["scales"][0]["last_outcome"], "ok");
    EXPECT_EQ(again.ScalesJson()["scales"][0]["last_success"], "2026-12-24T09:00:01Z");
    again.RequestSync("request");
    ASSERT_TRUE(fake_.WaitStarted(6));
    ASSERT_TRUE(WaitJobs(3));
    EXPECT_EQ(again.JobsJson()["jobs"][0]["id"], 6) << "ids go on after a restart";
    EXPECT_EQ(fake_.Started(), 6) << "an unchanged file is not synced again at a restart";
}

TEST_F(AgentTest, AStopCancelsTheRunningJobKeepsItsReportAndARestartRunsItAgain) {
    fake_.Hold(true);
    serve::Agent& agent = StartAgent();
    ASSERT_TRUE(fake_.WaitStarted(1));
    EXPECT_TRUE(agent.Snapshot().running);
    agent.Stop();
    nlohmann::json job = agent.JobsJson()["jobs"][0];
    EXPECT_EQ(job["outcome"], "cancelled");
    EXPECT_EQ(job["report"]["cancelled"], true);

    fake_.Hold(false);
    agent_.reset();
    serve::Agent& again = StartAgent();
    ASSERT_TRUE(fake_.WaitStarted(2));
    ASSERT_TRUE(WaitJobs(2));
    EXPECT_EQ(fake_.Started(), 2) << "the restart and the unsynced file are one job";
    EXPECT_EQ(again.JobsJson()["jobs"][0]["outcome"], "ok");
}

TEST_F(AgentTest, AFreshInstallSaysWhatToPutWhereAndSyncsOnceBothFilesAreThere) {
    const std::string ini = ReadFile("kestrolanScales.ini");
    serve::RemoveFile("kestrolanScales.ini");
    serve::RemoveFile("kestrolanItems.txt");
    options_.everyMinutes = 0.001; // a due schedule waits for the files too
    serve::Agent& agent = StartAgent();
    const std::string missing = agent.MissingFiles();
    EXPECT_NE(missing.find(options_.iniPath), std::string::npos) << missing;
    EXPECT_NE(missing.find(options_.itemsPath), std::string::npos) << missing;
    EXPECT_EQ(agent.ScalesJson()["setup"], missing);

    // The items alone, then an INI without scales: still waiting, for the INI alone.
    WriteFile("kestrolanItems.txt", "1,1,1.00,ONE,1,3,,0,0,0,\r\n");
    WriteFile("kestrolanScales.ini", "[config]\r\nscales=0\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fake_.Started(), 0);
    EXPECT_NE(agent.MissingFiles().find(options_.iniPath), std::string::npos);
    EXPECT_EQ(agent.MissingFiles().find(options_.itemsPath), std::string::npos);

    WriteFile("kestrolanScales.ini", ini);
    ASSERT_TRUE(fake_.WaitStarted(1));
    EXPECT_EQ(agent.MissingFiles(), "");
    EXPECT_TRUE(agent.ScalesJson()["setup"].is_null());
}

} // namespace
} // namespace serve_test

// The agent's rules with a stand-in for the library: one job at a time and requests folded
// into one, the items file taken only once saved, reports kept within their bound across a
// restart, a stop that cancels and keeps the report, and a restart that runs the interrupted
// job again.
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#undef ReplaceFile // windows.h names its ReplaceFileA so; ours is serve::ReplaceFile
#else
#include <sys/stat.h>
#endif

#include "agent_fixture.h"

namespace serve_test {
namespace {

// Each test prepares options_ and the input files, and those that need an agent start one through
// StartAgent, with fake_ in place of the real sync so that jobs can be counted or held open.
// Control passes between threads: the agent starts jobs by itself or on RequestSync, while the
// test waits with WaitStarted for a job's start and with WaitJobs for a number of listed reports.
// What happened is then read from the agent's JSON, the files in its folder and the lines it
// logged. A restart is played by agent_.reset() followed by a second StartAgent on the same
// folder, so the first agent has to be gone before the next one reads what was kept.
TEST_F(AgentTest, TheFirstStartSyncsTheFileAndAnUnchangedFileRunsNothingMore) {
    serve::Agent& agent = StartAgent();
    ASSERT_TRUE(WaitJobs(1));
    nlohmann::json job = agent.JobsJson()["jobs"][0];
    EXPECT_EQ(job["reason"], "items changed");
    EXPECT_EQ(job["outcome"], "ok");
    // A new time stamp with the same content is no change.
    WriteFile("kestrolanItems.txt", ReadFile("kestrolanItems.txt"));
    // That no job starts can only be shown by waiting; one that began after these 200 ms would not
    // be noticed here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fake_.Started(), 1);
    nlohmann::json scale = agent.ScalesJson()["scales"][0];
    EXPECT_EQ(scale["last_outcome"], "ok");
    EXPECT_EQ(scale["items_behind"], 2);
    EXPECT_EQ(scale["last_success"], "2026-12-24T09:00:01Z");
}

TEST_F(AgentTest, RequestsWhileAJobRunsBecomeOneJobAfterItAndNeverTwoRunAtOnce) {
    // Held before the agent starts, so that the job of the first start is still running when the
    // requests below arrive.
    fake_.Hold(true);
    serve::Agent& agent = StartAgent();
    ASSERT_TRUE(fake_.WaitStarted(1));
    std::vector<std::thread> callers;
    // Sized before the threads start, so that each one writes its own element and nothing moves;
    // the elements are read only after the joins.
    std::vector<serve::Agent::SyncAnswer> answers(4);
    for (size_t i = 0; i < answers.size(); ++i)
        callers.emplace_back([&, i] { answers[i] = agent.RequestSync("request"); });
    for (std::thread& caller : callers)
        caller.join();
    // Whichever thread comes first creates the waiting job and gets queued as false; the other
    // three find it there and get true. The sum is thus 3 in whatever order the threads run.
    int joined = 0;
    for (const serve::Agent::SyncAnswer& answer : answers) {
        EXPECT_TRUE(answer.running);
        joined += answer.queued ? 1 : 0;
    }
    EXPECT_EQ(joined, 3) << "all but the first join the waiting job";
    fake_.Hold(false);
    // The held job and one more: four requests add a single job, not four.
    ASSERT_TRUE(WaitJobs(2));
    EXPECT_EQ(fake_.Started(), 2);
    EXPECT_EQ(fake_.MostAtOnce(), 1);
    // The list has the newest job first, so entry 0 is the one made by the requests, not the held
    // one with "items changed".
    EXPECT_EQ(agent.JobsJson()["jobs"][0]["reason"], "request");
}

TEST_F(AgentTest, AFileBeingWrittenIsTakenOnlyOnceItStopsChanging) {
    // Fifty times the 20 ms between two writes below, so that a short stall of the writing loop is
    // not taken for its end.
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
    // The first content seen is the file as it stood at the start. The second has to be all 60
    // lines; a file taken too early would hold only the first few of them.
    EXPECT_EQ(seen[1], whole);
    EXPECT_EQ(agent.JobsJson()["jobs"][0]["reason"], "items changed");
}

TEST_F(AgentTest, ReportsStayWithinTheirBoundAndSurviveARestart) {
    // Five jobs run below, one at the start and four on request, so two reports have to go.
    options_.keepJobs = 3;
    serve::Agent& agent = StartAgent();
    ASSERT_TRUE(WaitJobs(1));
    for (size_t n = 2; n <= 5; ++n) {
        agent.RequestSync("request");
        // From the fourth job on the list stays at three reports, so WaitJobs(3) is already true
        // before the new job has run. The count of started jobs is what tells the rounds apart.
        ASSERT_TRUE(fake_.WaitStarted(static_cast<int>(n)));
        ASSERT_TRUE(WaitJobs(3 < n ? 3 : n));
    }
    std::vector<int64_t> ids;
    const nlohmann::json jobs = agent.JobsJson();
    for (const nlohmann::json& job : jobs["jobs"])
        ids.push_back(job["id"]);
    // Newest first: of the ids 1 to 5 the two oldest have been dropped.
    EXPECT_EQ(ids, (std::vector<int64_t>{5, 4, 3}));
    nlohmann::json job;
    EXPECT_FALSE(agent.JobJson(2, &job));
    ASSERT_TRUE(agent.JobJson(4, &job));
    EXPECT_EQ(job["report"]["scales"][0]["outcome"], "ok");
    // The bound holds on disk as well: one file for each report still listed, the files of jobs 1
    // and 2 being gone.
    EXPECT_EQ(serve::FileNames(serve::InFolder(options_.folder, "jobs")).size(), 3u);

    agent_.reset();
    serve::Agent& again = StartAgent();
    EXPECT_EQ(again.JobsJson()["jobs"].size(), 3u);
    // No job has run since the restart, so the outcome and the time of the last success come from
    // what the first agent saved.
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
    // The report is read right after this call without a wait, so Stop may return only once the
    // cancelled job has left its report.
    agent.Stop();
    nlohmann::json job = agent.JobsJson()["jobs"][0];
    EXPECT_EQ(job["outcome"], "cancelled");
    EXPECT_EQ(job["report"]["cancelled"], true);

    // Released before the second agent starts; otherwise the job that is run again would be held
    // too and WaitJobs(2) would not be met.
    fake_.Hold(false);
    agent_.reset();
    serve::Agent& again = StartAgent();
    ASSERT_TRUE(fake_.WaitStarted(2));
    // The cancelled job's report is still listed, so the job run again makes it two.
    ASSERT_TRUE(WaitJobs(2));
    EXPECT_EQ(fake_.Started(), 2) << "the restart and the unsynced file are one job";
    EXPECT_EQ(again.JobsJson()["jobs"][0]["outcome"], "ok");
}

} // namespace
} // namespace serve_test

namespace serve_test {
namespace {

TEST_F(AgentTest, KeptFilesOfAnotherShapeAreLeftOutWithAMessageAndTheAgentStarts) {
    // No agent has run yet, so the folder has to be made before files can be put into it.
    ASSERT_TRUE(serve::MakeFolders(serve::InFolder(options_.folder, "jobs")));
    // Valid JSON with a value of the wrong type: a number where the reason's text belongs.
    // nlohmann::json throws when a value is read as a type it does not hold, so such a file could
    // stop the start if nothing caught it.
    WriteFile("kestrolanAgent/jobs/job-000003.json", "{\"reason\":5,\"outcome\":\"ok\"}");
    // Here the reason is right, but the report is an array instead of an object.
    WriteFile("kestrolanAgent/jobs/job-000004.json", "{\"reason\":\"request\",\"report\":[1]}");
    WriteFile("kestrolanAgent/jobs/job-000005.json", "{\"reason\":\"request\",\"outcome\":\"ok\"}");
    // All three values are of the wrong type. With no usable hash the items file counts as
    // changed, which is why a job runs below.
    WriteFile("kestrolanAgent/state.json", "{\"items_hash\":7,\"running_job\":\"x\",\"scales\":3}");
    std::vector<std::string> lines;
    std::mutex mutex;
    options_.log = [&](const std::string& line) {
        // The agent may log from a thread of its own while the test runs, so the list is changed
        // only under the lock.
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    };
    serve::Agent& agent = StartAgent();
    // One report is the kept job 5, the other the new job, which takes the next id, 6.
    ASSERT_TRUE(WaitJobs(2));
    nlohmann::json job;
    EXPECT_FALSE(agent.JobJson(3, &job));
    EXPECT_FALSE(agent.JobJson(4, &job));
    EXPECT_TRUE(agent.JobJson(5, &job));
    // Ended before the lines are read: with no agent left to log, the loop below needs no lock.
    agent_.reset();
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    EXPECT_NE(all.find("job-000003.json"), std::string::npos) << all;
    EXPECT_NE(all.find("job-000004.json"), std::string::npos) << all;
    EXPECT_EQ(all.find("job-000005.json"), std::string::npos) << all;
    // The job's start and end, each on a line of its own.
    EXPECT_NE(all.find("job 6 started (items changed): 1 scales"), std::string::npos) << all;
    // Matched only as far as "after ", because the time that follows differs from run to run.
    EXPECT_NE(all.find("job 6 ok after "), std::string::npos) << all;
}

// "Peña" as the system names files in narrow text: the ANSI code page on Windows, UTF-8 here.
std::string FolderWithALetterBeyondAscii() {
#if defined(_WIN32)
    char text[16] = "";
    BOOL lossy = FALSE;
    const UINT page = GetACP();
    // The length -1 makes the call convert the closing zero too, so text ends properly. For UTF-8
    // Windows demands a null pointer in place of the flag and fails otherwise; on other code pages
    // the flag tells that a letter had to be replaced.
    WideCharToMultiByte(page, 0, L"Pe\u00f1a", -1, text, sizeof text, nullptr,
                        page == CP_UTF8 ? nullptr : &lossy);
    // With a replaced letter the name would no longer test anything, so an empty text tells the
    // caller to skip.
    return lossy ? "" : text;
#else
    // Split in two because a hex escape takes every hex digit that follows: in one literal the
    // letter a would become part of \xb1.
    return "Pe\xc3\xb1"
           "a";
#endif
}

TEST_F(AgentTest, AnIniInAFolderNamedWithALetterBeyondAsciiIsReadAndItsAgentFilesKept) {
    const std::string folder = FolderWithALetterBeyondAscii();
    if (folder.empty()) GTEST_SKIP() << "the system's code page has no letter n with tilde";
#if defined(_WIN32)
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
#else
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
#endif
    WriteFile(folder + "/kestrolanScales.ini", ReadFile("kestrolanScales.ini"));
    WriteFile(folder + "/kestrolanItems.txt", ReadFile("kestrolanItems.txt"));
    options_.iniPath = serve::AbsolutePath(folder + "/kestrolanScales.ini");
    options_.itemsPath = serve::AbsolutePath(folder + "/kestrolanItems.txt");
    // Derived from the INI's path, so the agent's own files land below the specially named folder
    // too, which the next line checks.
    options_.folder = serve::AgentFolder(options_.iniPath);
    EXPECT_NE(options_.folder.find(folder), std::string::npos) << options_.folder;
    std::string error;
    ASSERT_TRUE(serve::CheckInputFiles(options_, &error)) << error;
    StartAgent();
    ASSERT_TRUE(WaitJobs(1));
    agent_.reset();
    // A second start finds what the first kept there.
    EXPECT_EQ(StartAgent().JobsJson()["jobs"].size(), 1u);
    // Still one job after two starts: the second agent found the saved state, so the unchanged
    // items file gave it nothing to do.
    EXPECT_EQ(fake_.Started(), 1);
}

TEST_F(AgentTest, AnAgentStartedBeforeItsFilesWaitsForThemSaysSoAndThenSyncs) {
    std::remove("kestrolanItems.txt");
    std::vector<std::string> lines;
    std::mutex mutex;
    options_.log = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    };
    serve::Agent& agent = StartAgent();
    // Asked for while the items file is missing: the request has to wait with the agent rather
    // than start a job that cannot read its input.
    agent.RequestSync("request");
    // Looks every 10 ms and gives up after 500 looks, about 5 s; the expectation that follows then
    // fails on the empty text.
    for (int i = 0; i < 500 && agent.InputProblem().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(agent.InputProblem().find("cannot read the items file"), std::string::npos);
    EXPECT_NE(agent.ScalesJson()["problem"].get<std::string>().find("kestrolanItems.txt"),
              std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fake_.Started(), 0);
    WriteFile("kestrolanItems.txt", "1,1,1.00,ONE,1,3,,0,0,0,\r\n");
    ASSERT_TRUE(fake_.WaitStarted(1));
    // The waiting request and the newly found file end in one job, not one each.
    ASSERT_TRUE(WaitJobs(1));
    EXPECT_TRUE(agent.ScalesJson()["problem"].is_null());
    agent_.reset();
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    EXPECT_NE(all.find("waiting for its files: cannot read the items file"), std::string::npos)
        << all;
    EXPECT_NE(all.find("its files can be read again"), std::string::npos) << all;
    // The second search begins one character past the first hit, so it finds only a repetition.
    // Had there been no first hit, npos + 1 would wrap to 0 and this check would pass, which is
    // why the message itself is checked before.
    EXPECT_EQ(all.find("waiting for its files", all.find("waiting for its files") + 1),
              std::string::npos)
        << "said once, not at every look: " << all;
}

TEST_F(AgentTest, FilesThatCannotBeReadAreRefusedBeforeTheAgentStarts) {
    // A readable INI that names no scale, to tell this refusal from that of a missing file.
    WriteFile("empty.ini", "[config]\r\nscales=0\r\n");
    struct Case {
        std::string ini, items, named;
    } cases[] = {
        {"missing.ini", options_.itemsPath, "cannot read the scales INI"},
        {"empty.ini", options_.itemsPath, "names no scale"},
        {options_.iniPath, "missing.txt", "cannot read the items file"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one path alone is wrong and options_ stays good for
        // the last check.
        serve::AgentOptions options = options_;
        options.iniPath = serve::AbsolutePath(c.ini);
        options.itemsPath = serve::AbsolutePath(c.items);
        std::string error;
        EXPECT_FALSE(serve::CheckInputFiles(options, &error)) << c.named;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
    std::string error;
    // The untouched options pass, which shows that each refusal above came from the one path that
    // was replaced.
    EXPECT_TRUE(serve::CheckInputFiles(options_, &error)) << error;
}

} // namespace
} // namespace serve_test

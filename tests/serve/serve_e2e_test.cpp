// The agent as a program against simulated scales: a schedule, a changed and a half-written
// items file, requests at once and requests without or with a wrong token, limits and unknown
// paths, the running job's events, a stop that cancels and keeps the report, and an agent
// killed mid-job whose restart sends each scale exactly what its ledger lacks.
#include <atomic>
#include <map>
#include <set>

#include "agent_process.h"
#include "raw_client.h"
#include "sync/ledger_file.h"
#include "sync/sync_fixture.h"

namespace serve_test {
namespace {

using configured_test::WriteFile;
using sync_test::ItemsText;
using sync_test::SteadyScales;

// Gives codes 1 to `count` the same price, so a test can change one code afterwards and know
// exactly how many items differ. A count of 0 gives an empty map.
std::map<int, std::string> Prices(int count, const char* price) {
    std::map<int, std::string> prices;
    for (int code = 1; code <= count; ++code)
        prices[code] = price;
    return prices;
}

// Holds two simulated scales and one agent process, all working in a fresh folder. A test calls
// StartScales first, since that writes the INI which Options names, and then starts the agent.
class ServeTest : public configured_test::InFreshFolder {
  protected:
    ServeTest() : scales_(2) {}
    // `refuse` has one flag per scale. The INI is written after Start because its text comes from
    // the scales just started; a test that starts them again therefore rewrites it before the next
    // agent reads it.
    void StartScales(const std::vector<bool>& refuse, const std::string& journals) {
        std::filesystem::create_directories(journals);
        scales_.Start(refuse, journals);
        WriteFile("kestrolanScales.ini", scales_.Ini());
    }
    // The extra arguments follow the INI, whose path is made absolute so it does not depend on the
    // agent's working folder.
    std::vector<std::string> Options(const std::vector<std::string>& more = {}) {
        std::vector<std::string> all = {"--ini", serve::AbsolutePath("kestrolanScales.ini")};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    std::string Token() {
        std::string token;
        serve::ReadWholeFile("kestrolanAgent/token", &token);
        return token.substr(0, token.find('\n'));
    }
    httplib::Headers Bearer(const std::string& token) {
        return {{"Authorization", "Bearer " + token}};
    }
    // Finds the ledger from the absolute INI path and the scale's own settings, then counts what
    // it holds. It reads the file on disk, so it also works after the agent has been killed.
    size_t LedgerSize(size_t scale) {
        ledger::Ledger held;
        std::string message;
        const std::string path = ledger::LedgerPath(
            ledger::LedgerFolder(serve::AbsolutePath("kestrolanScales.ini").c_str()),
            scales_.Config(scale));
        ledger::LoadLedger(path.c_str(), &held, &message);
        return held.Size();
    }
    // Declared before agent_, so it is destroyed after it: the agent goes first and the scales it
    // talks to last.
    SteadyScales scales_;
    AgentProcess agent_;
};

TEST_F(ServeTest, AScheduleSyncsAgainAndAChangedFileSendsEachScaleOnlyTheChange) {
    StartScales({false, false}, "j0");
    WriteFile("kestrolanItems.txt", ItemsText(Prices(3, "1.00")));
    ASSERT_TRUE(agent_.Start(Options({"--every", "0.01", "--settle-seconds", "0.2"})));
    nlohmann::json jobs = agent_.WaitJobs(3);
    // How many scheduled jobs fall among those awaited depends on timing, so the reasons are
    // collected in a set and only their presence is checked.
    std::set<std::string> reasons;
    for (const nlohmann::json& job : jobs) {
        reasons.insert(job["reason"].get<std::string>());
        EXPECT_EQ(job["outcome"], "ok") << job;
    }
    EXPECT_TRUE(reasons.count("items changed"));
    EXPECT_TRUE(reasons.count("schedule"));
    EXPECT_EQ(agent_.Signal(SIGTERM), 0);

    // Without a schedule now: the change alone runs the job.
    ASSERT_TRUE(agent_.Start(Options({"--settle-seconds", "0.2"})));
    // The job list survives a restart, so its length here can already include jobs of the first
    // run. Waiting for one more than this number waits for the job the change causes.
    const size_t before = agent_.WaitJobs(1).size();
    std::map<int, std::string> prices = Prices(3, "1.00");
    prices[2] = "4.50";
    WriteFile("kestrolanItems.txt", ItemsText(prices));
    jobs = agent_.WaitJobs(before + 1);
    // The list has the newest job first, so index 0 is the one just awaited.
    EXPECT_EQ(jobs[0]["reason"], "items changed");
    for (const nlohmann::json& scale : jobs[0]["report"]["scales"]) {
        // Only code 2 differs from what the ledgers hold, so 1 of the 3 items is due on each
        // scale.
        EXPECT_EQ(scale["to_send"], 1) << scale;
        EXPECT_EQ(scale["sent"], 1) << scale;
    }
    nlohmann::json scales = agent_.GetJson("/api/scales")["scales"];
    ASSERT_EQ(scales.size(), 2u);
    for (const nlohmann::json& scale : scales) {
        EXPECT_EQ(scale["items_behind"], 0) << scale;
        EXPECT_EQ(scale["ledger_size"], 3) << scale;
        EXPECT_EQ(scale["last_outcome"], "ok") << scale;
        EXPECT_TRUE(scale["last_success"].is_string()) << scale;
    }
    // The journals list what each scale was sent over both agent runs. Had a scheduled job sent an
    // unchanged item again, a journal would hold more than 4 entries.
    std::vector<std::vector<std::string>> journals = scales_.Stop();
    for (const std::vector<std::string>& journal : journals)
        EXPECT_EQ(journal.size(), 4u) << "3 items at first, then the one that changed";
}

TEST_F(ServeTest, AFileStillBeingWrittenIsSentOnlyWholeOnceItIsSaved) {
    StartScales({false, false}, "j0");
    WriteFile("kestrolanItems.txt", ItemsText(Prices(3, "1.00")));
    ASSERT_TRUE(agent_.Start(Options({"--settle-seconds", "1"})));
    ASSERT_EQ(agent_.WaitJobs(1).size(), 1u);
    // 100 items at a new price, written a few lines at a time for 3 s: any two reads 1 s
    // apart find different content until the writer is done.
    const std::string whole = ItemsText(Prices(100, "2.00"));
    // Each entry is the offset just past a newline, so cutting the text there leaves whole lines.
    std::vector<size_t> lineEnds;
    for (size_t at = whole.find('\n'); at != std::string::npos; at = whole.find('\n', at + 1))
        lineEnds.push_back(at + 1);
    for (size_t step = 1; step <= 60; ++step) {
        // Integer division spreads the lines over the 60 steps. With 100 lines, step 1 gives 1,
        // step 30 gives 50 and step 60 gives all 100.
        size_t lines = lineEnds.size() * step / 60;
        // Every write but the last ends in a cut-off line for item 101, which the finished file
        // does not have, so sending a half-written file would show in the counts. The test on
        // `lines` keeps the index from going below zero when a step yields no line.
        WriteFile("kestrolanItems.txt",
                  whole.substr(0, lines ? lineEnds[lines - 1] : 0) + (step < 60 ? "101,1,9" : ""));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    nlohmann::json jobs = agent_.WaitJobs(2);
    ASSERT_EQ(jobs.size(), 2u) << jobs;
    for (const nlohmann::json& scale : jobs[0]["report"]["scales"]) {
        // Codes 1 to 3 are due again because their price went from 1.00 to 2.00; the other 97 are
        // new.
        EXPECT_EQ(scale["to_send"], 100) << scale;
        EXPECT_EQ(scale["sent"], 100) << scale;
    }
    std::vector<std::vector<std::string>> journals = scales_.Stop();
    // 3 items from the first job and 100 from the second; anything sent from a half-written file
    // would raise the number.
    for (const std::vector<std::string>& journal : journals)
        EXPECT_EQ(journal.size(), 103u);
}

TEST_F(ServeTest, RequestsNeedTheTokenStayWithinTheirLimitsAndTwoAtOnceNeverRunTwoJobs) {
    StartScales({false, false}, "j0");
    WriteFile("kestrolanItems.txt", ItemsText(Prices(50, "1.00")));
    ASSERT_TRUE(agent_.Start(Options({"--settle-seconds", "0.2"})));
    ASSERT_EQ(agent_.WaitJobs(1).size(), 1u);
    const std::string token = Token();
    // The cases below cut the token at 63 and 32 characters, so they depend on this length.
    ASSERT_EQ(token.size(), 64u);
    httplib::Client& client = agent_.Client();

    // A missing token gives 401 and a wrong one 403, tried both at full length with the last
    // character replaced and as a true first half. The oversized body carries the right token, so
    // its 413 can come from the size alone.
    struct Case {
        const char* method;
        const char* path;
        httplib::Headers headers;
        std::string body;
        int status;
    } cases[] = {
        {"POST", "/api/sync", {}, "", 401},
        {"POST", "/api/cancel", {}, "", 401},
        {"POST", "/api/sync", Bearer(token.substr(0, 63) + "x"), "", 403},
        {"POST", "/api/sync", Bearer(token.substr(0, 32)), "", 403},
        {"POST", "/api/sync", Bearer(token), std::string(64 * 1024, 'x'), 413},
        {"GET", "/api/nothing", {}, "", 404},
        {"GET", "/../kestrolanScales.ini", {}, "", 404},
        {"GET", "/api/jobs/1%2F..", {}, "", 400},
    };
    for (const Case& c : cases) {
        httplib::Result result = std::string(c.method) == "POST"
                                     ? client.Post(c.path, c.headers, c.body, "text/plain")
                                     : client.Get(c.path, c.headers);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << c.path;
        // Parsing with exceptions off turns a body that is not JSON into a discarded value, which
        // then fails the is_object check instead of ending the test with a throw.
        nlohmann::json body = nlohmann::json::parse(result->body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body["error"].is_string())
            << c.path << ": " << result->body;
    }
    // The names differ by number, so these are 100 separate header lines; the request is otherwise
    // one that needs no token.
    httplib::Headers many;
    for (int i = 0; i < 100; ++i)
        many.emplace("X-Filler-" + std::to_string(i), "1");
    httplib::Result crowded = client.Get("/api/scales", many);
    ASSERT_TRUE(crowded);
    EXPECT_EQ(crowded->status, 431);
    // Nothing started: no job waits or runs, and none was kept.
    nlohmann::json scales = agent_.GetJson("/api/scales");
    EXPECT_FALSE(scales["running"].get<bool>());
    EXPECT_FALSE(scales["queued"].get<bool>());
    EXPECT_EQ(agent_.WaitJobs(1).size(), 1u);

    // Two at once: both are taken; the jobs that follow run one after the other.
    std::atomic<int> accepted{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&] {
            // Each thread has its own client, so the two requests travel on separate connections.
            httplib::Client own("127.0.0.1", agent_.Port());
            httplib::Result result = own.Post("/api/sync", Bearer(token), "", "text/plain");
            if (result && result->status == 202) ++accepted;
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(accepted.load(), 2);
    nlohmann::json jobs = agent_.WaitJobs(2);
    // The job at start plus one or two more: the two requests may share a job or get one each, and
    // a second one may still be unfinished when the list is read.
    ASSERT_GE(jobs.size(), 2u);
    ASSERT_LE(jobs.size(), 3u);
    // Newest first, so each job must start no earlier than the next entry ended. The times are
    // compared as text, which relies on a format that sorts in time order.
    for (size_t i = 0; i + 1 < jobs.size(); ++i)
        EXPECT_GE(jobs[i]["report"]["start"].get<std::string>(),
                  jobs[i + 1]["report"]["end"].get<std::string>())
            << "two jobs ran at once";
    EXPECT_EQ(jobs[0]["reason"], "request");
}

TEST_F(ServeTest, TheEventStreamCarriesTheRunningJobFromItsStartToItsEnd) {
    StartScales({false, false}, "j0");
    WriteFile("kestrolanItems.txt", ItemsText(Prices(20, "1.00")));
    ASSERT_TRUE(agent_.Start(Options({"--settle-seconds", "0.2"})));
    ASSERT_EQ(agent_.WaitJobs(1).size(), 1u);
    // Written before listening because the Get below blocks. The settle time of 0.2 s leaves room
    // for the listener to connect before the job begins.
    WriteFile("kestrolanItems.txt", ItemsText(Prices(20, "3.00")));

    std::string stream;
    httplib::Client listener("127.0.0.1", agent_.Port());
    listener.set_read_timeout(30, 0);
    // Returning false ends the request once job_done has arrived. The search covers all text so
    // far, since an event's name may be split between two chunks. Ending it this way counts as a
    // cancelled request in httplib, so the result is not checked.
    listener.Get("/api/events", [&](const char* data, size_t length) {
        stream.append(data, length);
        return stream.find("event: job_done") == std::string::npos;
    });
    const char* const order[] = {"event: job_begun", "event: job_started",    "event: connected",
                                 "event: progress",  "event: scale_finished", "event: job_finished",
                                 "event: job_done"};
    // Each search begins where the previous type was found, so a type that occurs only earlier in
    // the stream counts as missing.
    size_t at = 0;
    for (const char* type : order) {
        size_t found = stream.find(type, at);
        ASSERT_NE(found, std::string::npos) << type << " missing after " << at << ":\n" << stream;
        at = found;
    }
    EXPECT_NE(stream.find("\"done\":20,"), std::string::npos) << stream;
    EXPECT_NE(stream.find("\"outcome\":\"ok\""), std::string::npos) << stream;
}

TEST_F(ServeTest, SigtermCancelsTheRunningJobAndKeepsItsReport) {
    StartScales({false, false}, "j0");
    // Enough items to keep the job sending while the loop below looks for it.
    WriteFile("kestrolanItems.txt", ItemsText(Prices(1500, "1.00")));
    ASSERT_TRUE(agent_.Start(Options({"--settle-seconds", "0.2"})));
    bool midJob = false;
    for (int i = 0; i < 3000 && !midJob; ++i) {
        nlohmann::json scales = agent_.GetJson("/api/scales");
        if (scales.is_object() && scales["running"].get<bool>())
            for (const nlohmann::json& scale : scales["scales"])
                midJob = midJob || (scale["done"] > 0 && scale["done"] < scale["total"]);
        if (!midJob) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(midJob) << "no job was seen mid-send";
    const int status = agent_.Signal(SIGTERM);
    // The signal must lead to an orderly exit with status 0, not to death by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ASSERT_TRUE(agent_.Start(Options({"--settle-seconds", "60"})));
    // Stays null unless job 1 is found in the list, so the is_object check also catches a report
    // that was lost.
    nlohmann::json cancelled;
    const nlohmann::json kept = agent_.GetJson("/api/jobs");
    for (const nlohmann::json& job : kept["jobs"])
        if (job["id"] == 1) cancelled = job;
    ASSERT_TRUE(cancelled.is_object()) << agent_.GetJson("/api/jobs");
    EXPECT_EQ(cancelled["outcome"], "cancelled");
    EXPECT_EQ(cancelled["report"]["cancelled"], true);
    // The restart takes up the cancelled job.
    nlohmann::json jobs = agent_.WaitJobs(2);
    EXPECT_EQ(jobs[0]["reason"], "restart");
    EXPECT_EQ(jobs[0]["outcome"], "ok");
}

TEST_F(ServeTest, AnAgentKilledMidJobIsRestartedAndSendsEachScaleWhatItsLedgerLacks) {
    // The first scale holds the file beforehand, so in the killed job it has a short list and
    // finishes (its ledger is written) while the second is still being sent everything.
    StartScales({false, true}, "j0");
    WriteFile("kestrolanItems.txt", ItemsText(Prices(400, "1.00")));
    // One connection try of at most 1 s lets the job give up on the refusing scale quickly.
    ASSERT_TRUE(agent_.Start(
        Options({"--settle-seconds", "0.2", "--connect-tries", "1", "--connect-seconds", "1"})));
    ASSERT_EQ(agent_.WaitJobs(1).size(), 1u);
    EXPECT_EQ(agent_.Signal(SIGTERM), 0);
    std::vector<std::vector<std::string>> first = scales_.Stop();
    ASSERT_EQ(LedgerSize(0), 400u);
    ASSERT_EQ(LedgerSize(1), 0u);

    // Both scales accept now. With the ledgers of the first run, the first scale lacks just the 5
    // items repriced below, the second all 400.
    StartScales({false, false}, "j1");
    std::map<int, std::string> prices = Prices(400, "1.00");
    for (int code = 1; code <= 5; ++code)
        prices[code] = "2.00";
    const std::string itemsText = ItemsText(prices);
    WriteFile("kestrolanItems.txt", itemsText);
    ASSERT_TRUE(agent_.Start(Options({"--settle-seconds", "0.2"})));
    bool midJob = false;
    for (int i = 0; i < 3000 && !midJob; ++i) {
        nlohmann::json scales = agent_.GetJson("/api/scales");
        // The kill must fall after the first scale is done and while the second is partly sent.
        midJob = scales.is_object() && scales["scales"][0]["state"] == "ok" &&
                 scales["scales"][1]["done"] > 0 && scales["scales"][1]["done"] < 400;
        if (!midJob) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(midJob) << "the second scale was not seen mid-send";
    // SIGKILL cannot be handled, so the agent gets no chance to save anything on its way out.
    EXPECT_TRUE(WIFSIGNALED(agent_.Signal(SIGKILL)));
    std::vector<std::vector<std::string>> killed = scales_.Stop();
    EXPECT_EQ(killed[0].size(), 5u);
    EXPECT_GT(killed[1].size(), 0u);
    // Read before the restart changes the ledgers. Size alone tells what is lacking: the second
    // ledger was empty before this job, so whatever it holds has the new prices. Items sent but
    // not yet in the ledger count as lacking and are sent again.
    const size_t lacking[2] = {400 - LedgerSize(0), 400 - LedgerSize(1)};
    EXPECT_EQ(lacking[0], 0u);

    StartScales({false, false}, "j2");
    ASSERT_TRUE(agent_.Start(Options({"--settle-seconds", "0.2"})));
    nlohmann::json jobs = agent_.WaitJobs(2);
    EXPECT_EQ(jobs[0]["reason"], "restart");
    EXPECT_EQ(jobs[0]["outcome"], "ok");
    std::vector<std::vector<std::string>> restarted = scales_.Stop();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(restarted[i].size(), lacking[i]) << "scale " << i;
        // Every item is on the scale as the file has it: what the first job sent, then the
        // killed one, then the restart.
        std::map<int, std::string> held;
        // The order matters: a later run's entry replaces an earlier one for the same code, as it
        // would on the scale. For the first scale, codes 1 to 5 from the killed job replace those
        // of the first.
        for (const std::vector<std::string>* run : {&first[i], &killed[i], &restarted[i]})
            for (const std::string& wire : *run)
                held[sync_test::ItemCodeOf(wire)] = wire;
        EXPECT_EQ(held, sync_test::ExpectedWire(itemsText, scales_.Config(i))) << "scale " << i;
    }
}

} // namespace
} // namespace serve_test

namespace serve_test {
namespace {

// Runs "kestrolan serve ARGUMENTS..." to its end; its exit status, its standard error in *err.
int RunToEnd(const std::string& arguments, std::string* err) {
    // Goes through the shell, so the arguments must be free of spaces and characters it would
    // interpret. The call blocks until the program ends, which suits only starts expected to fail.
    const int status =
        std::system((HostProgram() + " serve " + arguments + " 2>serve.err").c_str());
    serve::ReadWholeFile("serve.err", err);
    // -1 stands for a program that did not exit by itself, and so matches no expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServeTest, FilesThatCannotBeReadAndATakenAddressStopTheAgentAtStart) {
    StartScales({false, false}, "j0");
    std::string err;
    // Port 0 lets the system pick a free port, so the address cannot be what stops the agent here.
    // Unreadable files give status 2, a taken address 1.
    EXPECT_EQ(RunToEnd("--ini missing.ini --listen 127.0.0.1:0", &err), 2);
    EXPECT_NE(err.find("cannot read the scales INI"), std::string::npos) << err;
    EXPECT_NE(err.find("missing.ini"), std::string::npos) << err;
    EXPECT_EQ(RunToEnd("--ini kestrolanScales.ini --items none.txt --listen 127.0.0.1:0", &err), 2);
    EXPECT_NE(err.find("cannot read the items file"), std::string::npos) << err;

    // With a readable items file in place, the taken port is the one obstacle left for the second
    // agent.
    WriteFile("kestrolanItems.txt", ItemsText(Prices(5, "1.00")));
    ASSERT_TRUE(agent_.Start(Options()));
    agent_.WaitJobs(1);
    const std::string second =
        "--ini kestrolanScales.ini --listen 127.0.0.1:" + std::to_string(agent_.Port());
    EXPECT_EQ(RunToEnd(second, &err), 1);
    EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + std::to_string(agent_.Port())),
              std::string::npos)
        << err;
    EXPECT_TRUE(agent_.GetJson("/api/scales").is_object()) << "the first agent stopped answering";
}

TEST_F(ServeTest, AnAgentToldToWaitForItsFilesShowsWhyAndSyncsOnceTheyCome) {
    StartScales({false, false}, "j0");
    // Started with no items file in the folder; without the option this would end the agent, as
    // the test above shows.
    ASSERT_TRUE(agent_.Start(Options({"--wait-for-files", "--settle-seconds", "0.1"})));
    nlohmann::json scales;
    // Looks for up to 500 rounds of 10 ms, about 5 s plus the requests, until the agent reports a
    // problem.
    for (int i = 0; i < 500; ++i) {
        scales = agent_.GetJson("/api/scales");
        if (scales.is_object() && scales["problem"].is_string()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(scales["problem"].is_string()) << scales;
    EXPECT_NE(scales["problem"].get<std::string>().find("kestrolanItems.txt"), std::string::npos);
    WriteFile("kestrolanItems.txt", ItemsText(Prices(5, "1.00")));
    nlohmann::json jobs = agent_.WaitJobs(1);
    ASSERT_FALSE(jobs.empty());
    EXPECT_EQ(jobs[0]["outcome"], "ok");
    // The problem is cleared once the files are read, not kept beside the successful job.
    EXPECT_TRUE(agent_.GetJson("/api/scales")["problem"].is_null());
    EXPECT_NE(agent_.Log().find("waiting for its files: cannot read the items file"),
              std::string::npos)
        << agent_.Log();
}

TEST_F(ServeTest, SigtermStopsTheAgentInSecondsWhateverItsClientsDo) {
    StartScales({false, false}, "j0");
    WriteFile("kestrolanItems.txt", ItemsText(Prices(5, "1.00")));
    ASSERT_TRUE(agent_.Start(Options()));
    agent_.WaitJobs(1);
    std::vector<Socket> clients;
    for (int i = 0; i < 30; ++i) {
        clients.push_back(Connect(agent_.Port()));
        // The first 4 clients hold open event streams; the other 26 stop in the middle of a
        // header, so their requests stay incomplete.
        SendText(clients.back(), i < 4 ? "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                       : "GET /api/scales HTTP/1.1\r\nHo");
    }
    // Gives the agent time to take up the connections before it is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    const int status = agent_.Signal(SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Closed only after the agent has ended, so its quick stop cannot come from clients that left.
    for (Socket s : clients)
        CloseSocket(s);
}

} // namespace
} // namespace serve_test

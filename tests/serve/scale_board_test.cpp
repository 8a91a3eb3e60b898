// What the board makes of a job's report and the sync plan: a scale is ok only when it holds
// every item, each other verdict has its reason in plain words and the time it began failing,
// the last code is shown only where the communication library answered, and items behind
// follow the running job. The same truths reach /metrics and the agent's log line.
#include <gtest/gtest.h>

#include "agent.h"
#include "metrics.h"
#include "scale_board.h"

namespace serve_test {
namespace {

// The tests feed a ScaleBoard with plans, reports and events made by hand and need neither an
// agent nor a network. SetScales comes first; a plan then says what each scale lacks, a report or
// events say how the job went, and a second plan says what is still lacking. Scales() gives the
// resulting states, which ToJson, ReasonText, MetricsText and JobEndLine turn into what users see.
// The helpers Config and Report use the same ports, so a report's entry fits the scale with its
// address.
const char kEnd[] = "2026-12-24T09:00:01.000Z";
// The same moment as kEnd in seconds since the Unix epoch; the two have to be changed together.
const int64_t kEndSeconds = 1798102801;

// Scales made here differ by address alone. The braces set all fields not named below to zero.
ScaleConfig Config(const char* address) {
    ScaleConfig config = {};
    config.MasterAddress = 1;
    config.IpAddress = address;
    config.RxPort = 3000;
    config.TxPort = 3001;
    return config;
}

nlohmann::json Report(const char* end, nlohmann::json entry) {
    entry["address"] = "10.0.0.1";
    entry["rx_port"] = 3000;
    entry["tx_port"] = 3001;
    return {{"end", end}, {"scales", nlohmann::json::array({entry})}};
}

// The plan of one scale lacking the given item codes.
nlohmann::json Plan(std::vector<std::string> codes) {
    // Made an array from the start, so that a plan without codes holds an empty list and not null.
    nlohmann::json send = nlohmann::json::array();
    for (const std::string& code : codes)
        send.push_back({{"item_code", code}});
    // to_send is the count and send the list of the same items. The extra braces make an array
    // with one object, the plan's single scale.
    return {{"scales", {{{"to_send", codes.size()}, {"stale", 0}, {"send", send}}}}};
}

TEST(ScaleBoard, EachVerdictHasItsStateReasonAndCodeAndOnlyAWholeScaleIsOk) {
    struct Case {
        const char* what;
        // The outcome in the report is not yet the verdict: in the third case it is "ok", but with
        // 2 of 3 accepted and one passed over the state becomes passed_over.
        nlohmann::json entry;
        // The codes that the plan after the job still finds lacking, from which the reason takes
        // its count and its list.
        std::vector<std::string> lackingAfter;
        const char* state;
        const char* reason; // a part of it; "" for none
        // Whether last_code has a value in the JSON. The 0 and -1 of a failed connection are
        // shown; only the case that had nothing to send hides its number.
        bool codeShown;
    } cases[] = {
        {"all accepted",
         {{"outcome", "ok"}, {"total", 3}, {"accepted", 3}, {"passed_over", 0}, {"last_code", 1}},
         {},
         "ok",
         "",
         true},
        {"nothing to send: the code is the link's number",
         {{"outcome", "ok"}, {"total", 0}, {"accepted", 0}, {"passed_over", 0}, {"last_code", 812}},
         {},
         "ok",
         "",
         false},
        {"one item rejected",
         {{"outcome", "ok"}, {"total", 3}, {"accepted", 2}, {"passed_over", 1}, {"last_code", -2}},
         {"000012"},
         "passed_over",
         "rejected 1 register; lacks 1 item: 000012",
         true},
        {"switched off",
         {{"outcome", "connect_failed"}, {"total", 3}, {"accepted", 0}, {"last_code", 0}},
         {"1", "2", "3"},
         "connect_failed",
         "no answer",
         true},
        {"nothing listens",
         {{"outcome", "connect_failed"}, {"total", 3}, {"accepted", 0}, {"last_code", -1}},
         {"1", "2", "3"},
         "connect_failed",
         "refused the connection",
         true},
        {"link lost for good",
         {{"outcome", "reconnect_failed"}, {"total", 3}, {"accepted", 1}, {"last_code", 0}},
         {"2", "3"},
         "reconnect_failed",
         "lost the link and could not make it again (no answer to the reconnection)",
         true},
        {"a ledger that cannot be used",
         {{"outcome", "ledger_unusable"},
          {"total", 3},
          {"accepted", 3},
          {"last_code", 1},
          {"ledger_unusable", "locked by another sync"}},
         {},
         "ledger_unusable",
         "its ledger cannot be used: locked by another sync",
         true},
    };
    for (const Case& c : cases) {
        // A new board for each case, so that no time of success or failure is carried over from
        // the one before.
        serve::ScaleBoard board;
        const ScaleConfig config = Config("10.0.0.1");
        board.SetScales({config});
        board.ApplyPlan(Plan({"1", "2", "3"}));
        board.JobStarted();
        board.ApplyReport(Report(kEnd, c.entry));
        // The report alone cannot name the items. In the rejected case it gives "rejected 1
        // register", and this plan adds "lacks 1 item: 000012".
        board.ApplyPlan(Plan(c.lackingAfter));
        board.JobFinished();
        const serve::ScaleState scale = board.Scales()[0];
        const nlohmann::json json = serve::ToJson(scale);
        EXPECT_EQ(scale.state, c.state) << c.what;
        if (*c.reason)
            EXPECT_NE(json["reason"].get<std::string>().find(c.reason), std::string::npos)
                << c.what << ": " << json["reason"];
        else
            EXPECT_EQ(json["reason"], "") << c.what;
        EXPECT_EQ(!json["last_code"].is_null(), c.codeShown) << c.what;
        // For a board that has seen one job exactly one of the two times is set: last_success when
        // the scale is ok, failing_since when it is not.
        const bool ok = std::string(c.state) == "ok";
        EXPECT_EQ(json["last_success"].is_null(), !ok) << c.what;
        EXPECT_EQ(json["failing_since"].is_null(), ok) << c.what;
        // The snapshot is filled by position; only its last member, the list of scales, matters
        // here.
        const std::string metrics = serve::MetricsText({false, 0, false, {}, 0, 0, {scale}});
        const size_t up = metrics.find("kestrolan_scale_up{scale=\"1\"");
        ASSERT_NE(up, std::string::npos) << metrics;
        // Four characters from the closing brace on, "} 1" and the line break, so the value has to
        // be that single digit. This works as long as no label text holds a brace itself.
        EXPECT_EQ(metrics.substr(metrics.find('}', up), 4),
                  std::string("} ") + (ok ? "1" : "0") + "\n")
            << c.what << "\n"
            << metrics;
        EXPECT_NE(metrics.find("kestrolan_scale_last_success_timestamp_seconds{"),
                  std::string::npos)
            << "a scale that never had a success is stated, not left out";
        EXPECT_NE(metrics.find(",state=\"" + std::string(c.state) + "\",reason=\""),
                  std::string::npos)
            << metrics;
    }
}

TEST(ScaleBoard, AFailureKeepsTheTimeItBeganUntilTheScaleIsWholeAgain) {
    serve::ScaleBoard board;
    const ScaleConfig config = Config("10.0.0.1");
    board.SetScales({config});
    const nlohmann::json off = {{"outcome", "connect_failed"}, {"last_code", 0}};
    board.ApplyReport(Report(kEnd, off));
    // A second failure an hour later: the time has to stay that of the first, or an outage would
    // seem to begin anew with each job.
    board.ApplyReport(Report("2026-12-24T10:00:01.000Z", off));
    EXPECT_EQ(board.Scales()[0].failingSince, kEndSeconds);
    // Persisted and restored as it was.
    serve::ScaleBoard restarted;
    restarted.SetScales({config});
    // The scales are set first and the saved state is then laid over them. The reason is checked
    // as well as the time, since it depends on the saved outcome and code.
    restarted.Restore(board.Persisted());
    EXPECT_EQ(restarted.Scales()[0].failingSince, kEndSeconds);
    EXPECT_EQ(serve::ReasonText(restarted.Scales()[0]), "no answer");
    board.ApplyReport(
        Report("2026-12-24T11:00:01.000Z", {{"outcome", "ok"}, {"accepted", 1}, {"last_code", 1}}));
    // 0 means that the scale is not failing.
    EXPECT_EQ(board.Scales()[0].failingSince, 0);
    // The successful report ends two hours after kEnd, which is 7200 s.
    EXPECT_EQ(board.Scales()[0].lastSuccess, kEndSeconds + 7200);
}

TEST(ScaleBoard, ItemsBehindAreWhatTheRunningJobStillHasToSend) {
    serve::ScaleBoard board;
    const ScaleConfig config = Config("10.0.0.1");
    board.SetScales({config});
    // The same code 4000 times: here only the number of items counts, not which they are.
    board.ApplyPlan(Plan(std::vector<std::string>(4000, "7")));
    board.JobStarted();
    // One event is used for all the calls, so fields set once, such as scaleIndex and total, stay
    // as they are while kind and done change.
    KestrolanEvent event = {};
    event.kind = KESTROLAN_EVENT_PROGRESS;
    // Events count scales from 0, whereas the labels and the log line count from 1.
    event.scaleIndex = 0;
    event.total = 4000;
    for (int64_t done : {1, 1000, 3999, 4000}) {
        event.done = done;
        board.ApplyEvent(event);
        // With 4000 in total the four steps leave 3999, 3000, 1 and 0 items.
        EXPECT_EQ(board.Scales()[0].itemsBehind, 4000 - done);
    }
    // Finished having rejected one: until the plan after the job, what it lacks is a count.
    event.kind = KESTROLAN_EVENT_PASSED_OVER;
    board.ApplyEvent(event);
    event.kind = KESTROLAN_EVENT_SCALE_FINISHED;
    event.code = KESTROLAN_OUTCOME_OK;
    // The last progress had left 0 behind, but only 3999 were accepted, so 4000 - 3999 = 1 item is
    // lacking and the state is passed_over although the code says OK.
    event.done = 3999;
    board.ApplyEvent(event);
    EXPECT_EQ(board.Scales()[0].state, "passed_over");
    EXPECT_EQ(serve::ReasonText(board.Scales()[0]), "rejected 1 register; lacks 1 item");
}

TEST(ScaleBoard, ALedgerThatCannotBeUsedLeavesWhatTheScaleLacksUnknown) {
    serve::ScaleBoard board;
    const ScaleConfig config = Config("10.0.0.1");
    board.SetScales({config});
    // The 0 in to_send is no count here, as the ledger could not be read. Shown as it is, it would
    // make the scale look complete.
    board.ApplyPlan(
        {{"scales", {{{"to_send", 0}, {"ledger_unusable", "locked by another sync"}}}}});
    const nlohmann::json json = serve::ToJson(board.Scales()[0]);
    EXPECT_TRUE(json["items_behind"].is_null()) << json;
    EXPECT_EQ(json["ledger_problem"], "locked by another sync");
    // /metrics has no null, so the whole line is left out instead of giving 0.
    EXPECT_TRUE(serve::MetricsText({false, 0, false, {}, 0, 0, board.Scales()})
                    .find("kestrolan_scale_items_behind{") == std::string::npos);
}

TEST(ScaleBoard, TheJobsLogLineNamesEachFailedScaleAndWhy) {
    serve::ScaleBoard board;
    const ScaleConfig a = Config("10.0.0.1"), b = Config("10.0.0.2"), c = Config("10.0.0.3");
    board.SetScales({a, b, c});
    nlohmann::json report = {{"end", kEnd}, {"scales", nlohmann::json::array()}};
    const char* addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    // The same outcome twice with different codes: 0 becomes "no answer" and -1 a refused
    // connection, so the line has to look at the code too.
    const nlohmann::json entries[] = {{{"outcome", "ok"}, {"accepted", 2}, {"last_code", 1}},
                                      {{"outcome", "connect_failed"}, {"last_code", 0}},
                                      {{"outcome", "connect_failed"}, {"last_code", -1}}};
    for (int i = 0; i < 3; ++i) {
        nlohmann::json entry = entries[i];
        entry["address"] = addresses[i];
        entry["rx_port"] = 3000;
        entry["tx_port"] = 3001;
        report["scales"].push_back(entry);
    }
    board.ApplyReport(report);
    // 12.04 s is written with one decimal as 12.0. The scale that is ok is only counted, while the
    // entries at index 1 and 2 are named as scales 2 and 3.
    EXPECT_EQ(serve::JobEndLine(4, "failed", 12.04, board.Scales()),
              "job 4 failed after 12.0 s: 1 of 3 scales ok; scale 2 10.0.0.2: no answer; scale 3 "
              "10.0.0.3: refused the connection (nothing listens on its port)");
}

} // namespace
} // namespace serve_test

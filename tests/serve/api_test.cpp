// The endpoints as functions of a request: paths, methods, the token of a mutating request,
// job ids as numbers; and the token's file and comparison.
#include <sys/stat.h>

#include <thread>

#include "agent_fixture.h"
#include "agent_token.h"
#include "http_api.h"
#include "metrics.h"

namespace serve_test {
namespace {

// The endpoints are called as plain functions: Request builds a request, HandleRequest answers it
// for a running agent and the expected token, and no socket is involved. A table of requests
// checks status and content type, and then that none of them started or queued a job before one
// with the right token does. The metrics text is made from a snapshot filled by hand, so its exact
// lines can be foreseen. The token's file and its comparison are tested by themselves, with files
// in the working folder.
const char kToken[] = "0123456789abcdef0123456789abcdef";

// An empty authorization leaves the header out altogether instead of sending it empty. The table
// below needs this, as a missing header is answered with 401 and a wrong one with 403.
serve::ApiRequest Request(const std::string& method, const std::string& path,
                          const std::string& authorization = "") {
    serve::ApiRequest request;
    request.method = method;
    request.path = path;
    if (!authorization.empty()) request.headers.emplace("authorization", authorization);
    return request;
}

TEST_F(AgentTest, EveryPathAnswersWithItsStatusAndBadRequestsGetAJsonMessage) {
    serve::Agent& agent = StartAgent();
    // Job 1 has to be finished before the table runs: /api/jobs/1 expects to find it, and the
    // count of started jobs is compared with 1 afterwards.
    ASSERT_TRUE(WaitJobs(1));
    const std::string bearer = std::string("Bearer ") + kToken;
    // A job id that is not a positive number of reasonable length is a bad request, 400, as with
    // "one", "-1", "0" or sixteen digits; 99 is well formed but unknown, so 404. A known path with
    // the wrong method gives 405, also when the token is right.
    struct Case {
        const char* method;
        const char* path;
        // Empty for no header at all. The wrong ones include the right token under another scheme
        // and the right token with one more character, so neither a match of the token alone nor
        // of its beginning is enough.
        std::string authorization;
        int status;
        const char* contentType;
    } cases[] = {
        {"GET", "/", "", 200, "text/html; charset=utf-8"},
        {"GET", "/app.js", "", 200, "text/javascript; charset=utf-8"},
        {"GET", "/style.css", "", 200, "text/css; charset=utf-8"},
        {"GET", "/api/scales", "", 200, "application/json"},
        {"GET", "/api/jobs", "", 200, "application/json"},
        {"GET", "/api/jobs/1", "", 200, "application/json"},
        {"GET", "/metrics", "", 200, "text/plain; version=0.0.4; charset=utf-8"},
        {"GET", "/api/jobs/99", "", 404, "application/json"},
        {"GET", "/api/jobs/one", "", 400, "application/json"},
        {"GET", "/api/jobs/-1", "", 400, "application/json"},
        {"GET", "/api/jobs/0", "", 400, "application/json"},
        {"GET", "/api/jobs/1234567890123456", "", 400, "application/json"},
        {"GET", "/api/jobs/../../etc/passwd", "", 400, "application/json"},
        {"GET", "/kestrolanAgent/token", "", 404, "application/json"},
        {"GET", "/index.htm", "", 404, "application/json"},
        {"GET", "/api/sync", "", 405, "application/json"},
        {"DELETE", "/api/jobs", bearer, 405, "application/json"},
        {"POST", "/", bearer, 405, "application/json"},
        {"POST", "/api/sync", "", 401, "application/json"},
        {"POST", "/api/cancel", "", 401, "application/json"},
        {"POST", "/api/sync", "Bearer nottheone", 403, "application/json"},
        {"POST", "/api/sync", std::string("Basic ") + kToken, 403, "application/json"},
        {"POST", "/api/sync", bearer + "0", 403, "application/json"},
        {"POST", "/api/cancel", "Bearer ", 403, "application/json"},
        {"POST", "/api/cancel", bearer, 200, "application/json"},
    };
    for (const Case& c : cases) {
        serve::ApiReply reply =
            serve::HandleRequest(agent, kToken, Request(c.method, c.path, c.authorization));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply.contentType, c.contentType) << c.method << " " << c.path;
        if (reply.status >= 400) {
            // With false as the last argument a body that is not JSON gives a discarded value
            // instead of an exception, so the expectation fails and prints the body.
            nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
            EXPECT_TRUE(body.is_object() && body["error"].is_string())
                << c.method << " " << c.path << ": " << reply.body;
        }
    }
    EXPECT_EQ(fake_.Started(), 1) << "a request without the right token started a job";
    // A request accepted by mistake might still be waiting and not yet counted as started, so the
    // queue is checked too.
    EXPECT_FALSE(agent.Snapshot().queued);

    serve::ApiReply started =
        serve::HandleRequest(agent, kToken, Request("POST", "/api/sync", bearer));
    // 202 and not 200: the job is accepted here and runs later, so its start has to be waited for.
    EXPECT_EQ(started.status, 202);
    ASSERT_TRUE(fake_.WaitStarted(2));
}

TEST_F(AgentTest, TheDashboardsPageNamesItsScriptAndStyle) {
    serve::Agent& agent = StartAgent();
    const std::string page = serve::HandleRequest(agent, kToken, Request("GET", "/")).body;
    // The names have no leading slash, so from "/" they lead to /app.js and /style.css, the paths
    // the table above expects to be served.
    EXPECT_NE(page.find("<script src=\"app.js\">"), std::string::npos);
    EXPECT_NE(page.find("href=\"style.css\""), std::string::npos);
    EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
}

TEST_F(AgentTest, MetricsLabelTheScalesAndEscapeTheirTexts) {
    serve::AgentSnapshot snapshot;
    snapshot.jobsByOutcome["ok"] = 3;
    serve::ScaleState scale;
    // The text is a"b\c. Within a label's quotes the Prometheus format wants a backslash before
    // both the quote and the backslash, so a\"b\\c is looked for below.
    scale.address = "a\"b\\c";
    scale.lastSuccess = 1798099623;
    scale.itemsBehind = 7;
    snapshot.scales.push_back(scale);
    const std::string text = serve::MetricsText(snapshot);
    EXPECT_NE(text.find("kestrolan_jobs_total{outcome=\"ok\"} 3\n"), std::string::npos) << text;
    // The snapshot holds no count for "failed", yet the line is there with 0, so the series exists
    // before the first failure.
    EXPECT_NE(text.find("kestrolan_jobs_total{outcome=\"failed\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("address=\"a\\\"b\\\\c\""), std::string::npos) << text;
    // Scales are numbered from 1 in the labels, so the first one in the list is "1".
    EXPECT_NE(text.find("kestrolan_scale_items_behind{scale=\"1\""), std::string::npos);
    // The time is written as whole seconds with all its digits, not in exponent form.
    EXPECT_NE(text.find("} 1798099623\n"), std::string::npos);
    EXPECT_NE(
        text.find(std::string("kestrolan_build_info{version=\"") + KestrolanVersion() + "\"} 1\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("kestrolan_scale_ledger_entries{"), std::string::npos)
        << "an unknown ledger size is left out, not shown as 0";
}

TEST_F(AgentTest, TheTokenIsMadeOnceForItsOwnerAndComparedWhole) {
    std::string token, again, error;
    ASSERT_TRUE(serve::LoadOrMakeToken("token", &token, &error)) << error;
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The second call finds the file and has to give back the same token, not write a new one.
    ASSERT_TRUE(serve::LoadOrMakeToken("token", &again, &error)) << error;
    EXPECT_EQ(again, token);
#if !defined(_WIN32)
    struct stat info;
    ASSERT_EQ(stat("token", &info), 0);
    // The mask drops the bits for the kind of file; what is left has to be read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The group may now read the file. Its content is still the same good token, so the refusal
    // can come only from the mode.
    chmod("token", 0640);
    EXPECT_FALSE(serve::LoadOrMakeToken("token", &again, &error));
    EXPECT_NE(error.find("read by others"), std::string::npos) << error;
#endif
    // A token of three characters is refused rather than used or replaced.
    WriteFile("short", "abc\n");
    EXPECT_FALSE(serve::LoadOrMakeToken("short", &again, &error));

    // The pairs differ in the last character or in length, either way round, so neither a common
    // beginning nor an equal length is enough. Two empty texts are equal yet do not match, so an
    // empty expected token lets no request through.
    struct {
        const char* given;
        const char* expected;
        bool same;
    } comparisons[] = {
        {"abcdef", "abcdef", true},   {"abcdeg", "abcdef", false}, {"abcde", "abcdef", false},
        {"abcdefa", "abcdef", false}, {"", "abcdef", false},       {"", "", false},
    };
    for (const auto& c : comparisons)
        EXPECT_EQ(serve::SameToken(c.given, c.expected), c.same) << c.given << " / " << c.expected;
}

} // namespace
} // namespace serve_test

// The HTTP server (cpp-httplib, on both builds) with the
// agent's endpoints, spoken to as raw bytes: its answers, its limits, the token of mutating
// requests and the event stream of a running job.
#include "agent_fixture.h"
#include "agent_token.h"
#include "http_api.h"
#include "http_server.h"
#include "raw_client.h"

namespace serve_test {
namespace {

// The fixture puts an HttpServer in front of a running agent whose first job is done, and the
// tests talk to it over real connections on 127.0.0.1. Exchange sends the bytes of a request as
// they are written here and gives back the raw answer, from which StatusOf and BodyOf take their
// parts. One test goes through a table of requests that are answered or refused and then checks
// that no job came of them. The other keeps an event stream open on one connection while a second
// one asks for a job.
class ServerTest : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        std::string error;
        ASSERT_TRUE(serve::LoadOrMakeToken("token", &token_, &error)) << error;
        StartAgent();
        // With the first job over, the tests can count on one started job and on the next one
        // having id 2.
        ASSERT_TRUE(WaitJobs(1));
        server_.reset(new serve::HttpServer(*agent_, token_));
        // Port 0 lets the system choose a free port, so runs side by side do not collide; the
        // tests ask Port() for the number.
        ASSERT_TRUE(server_->Start("127.0.0.1", 0, &error)) << error;
    }
    void TearDown() override {
        // The server works on *agent_, so it has to go before the base class takes down the agent.
        server_.reset();
        AgentTest::TearDown();
    }
    std::string token_;
    std::unique_ptr<serve::HttpServer> server_;
};

TEST_F(ServerTest, AnswersCarryTheirStatusAJsonMessageAndTheLimitsHold) {
    // Ends with its own line break, so it can be put between the other header lines of a request.
    const std::string bearer = "Authorization: Bearer " + token_ + "\r\n";
    // A hundred short header lines: it is their number that exceeds the limit, not the length of
    // one of them.
    std::string crowded;
    for (int i = 0; i < 100; ++i)
        crowded += "X-Filler-" + std::to_string(i) + ": 1\r\n";
    // A body of 20000 bytes is over the limit whether its length is announced or it comes in
    // chunks, where the size is written in hex: 4e20 is 20000. The Host has to be one the server
    // accepts, as localhost is here; another or a missing one gives 421, even with the right
    // token.
    struct Case {
        std::string request;
        // 0 stands for either 400 or 431, which the loop below tells apart from an exact status.
        int status;
        const char* contentType;
    } cases[] = {
        {"GET /api/scales HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, "application/json"},
        {"GET /?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, "text/html; charset=utf-8"},
        {"GET /nowhere HTTP/1.1\r\nHost: localhost\r\n\r\n", 404, "application/json"},
        {"GET /api/jobs/x1 HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, "application/json"},
        {"POST /api/sync HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", 401,
         "application/json"},
        {"POST /api/sync HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer "
         "0123\r\nContent-Length: "
         "0\r\n\r\n",
         403, "application/json"},
        {"POST /api/sync HTTP/1.1\r\nHost: localhost\r\n" + bearer +
             "Content-Length: 20000\r\n\r\n" + std::string(20000, '{'),
         413, "application/json"},
        {"GET /api/scales HTTP/1.1\r\nHost: localhost\r\n" + crowded + "\r\n", 431,
         "application/json"},
        // A page of another site whose name resolves to the agent's address.
        {"GET /api/scales HTTP/1.1\r\nHost: shop.example:8479\r\n\r\n", 421, "application/json"},
        {"POST /api/sync HTTP/1.1\r\nHost: shop.example\r\n" + bearer + "Content-Length: 0\r\n\r\n",
         421, "application/json"},
        {"GET /api/scales HTTP/1.1\r\n\r\n", 421, "application/json"},
        // Chunked bodies are held to the same limit as those with a length.
        {"POST /api/sync HTTP/1.1\r\nHost: localhost\r\n" + bearer +
             "Transfer-Encoding: chunked\r\n\r\n4e20\r\n" + std::string(20000, '{') +
             "\r\n0\r\n\r\n",
         413, "application/json"},
        {"GET /api/jobs HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4e20\r\n" +
             std::string(20000, '{') + "\r\n0\r\n\r\n",
         400, "application/json"},
        {"GET /api/jobs HTTP/1.1\r\nHost: localhost\r\nX-Long: " + std::string(20000, 'y') +
             "\r\n\r\n",
         0, "application/json"}, // refused by the line's limit: 400 or 431, by library
    };
    for (const Case& c : cases) {
        // The requests do not ask the server to close the connection. Exchange stops reading once
        // the body has the length the answer announced; without a Content-Length it would wait for
        // the server to close or for the 20 s limit.
        const std::string answer = Exchange(server_->Port(), c.request);
        const int status = StatusOf(answer);
        if (c.status == 0)
            EXPECT_TRUE(status == 400 || status == 431) << answer.substr(0, 200);
        else
            EXPECT_EQ(status, c.status) << c.request.substr(0, 60) << "\n" << answer.substr(0, 300);
        EXPECT_NE(answer.find(std::string("Content-Type: ") + c.contentType), std::string::npos)
            << answer.substr(0, 300);
        // Goes by the status received, not the one in the table, so the row with 0 has its error
        // body checked too.
        if (status >= 400) {
            nlohmann::json body = nlohmann::json::parse(BodyOf(answer), nullptr, false);
            EXPECT_TRUE(body.is_object() && body["error"].is_string()) << answer;
        }
    }
    EXPECT_EQ(fake_.Started(), 1) << "a request that was refused started a job";
    // The same path with a good token, host and length is accepted after all the refusals, so
    // these have not left the server unable to answer.
    const std::string accepted =
        Exchange(server_->Port(), "POST /api/sync HTTP/1.1\r\nHost: localhost\r\n" + bearer +
                                      "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(StatusOf(accepted), 202) << accepted;
    EXPECT_TRUE(fake_.WaitStarted(2));
}

TEST_F(ServerTest, TheEventStreamCarriesAJobThatStartsWhileItIsOpen) {
    const std::string bearer = "Authorization: Bearer " + token_ + "\r\n";
    const int port = server_->Port();
    // A stream announces no length, so the usual test for a whole answer would not end the
    // reading; the first function ends it at job_done instead.
    const std::string stream = Exchange(
        port, "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n",
        [](const std::string& text) { return text.find("event: job_done") != std::string::npos; },
        [&] {
            // Sent on a second connection, and only once the first bytes of the stream have
            // arrived. Sent earlier, the job might be queued before anyone listens.
            Exchange(port, "POST /api/sync HTTP/1.1\r\nHost: localhost\r\n" + bearer +
                               "Content-Length: 0\r\n\r\n");
        });
    EXPECT_EQ(StatusOf(stream), 200) << stream;
    EXPECT_NE(stream.find("Content-Type: text/event-stream"), std::string::npos) << stream;
    // Each position is that of the first such event in the text, so comparing them compares the
    // order in which the events were sent.
    size_t queued = stream.find("event: job_queued"), begun = stream.find("event: job_begun"),
           done = stream.find("event: job_done");
    ASSERT_NE(queued, std::string::npos) << stream;
    ASSERT_NE(begun, std::string::npos) << stream;
    ASSERT_NE(done, std::string::npos) << stream;
    EXPECT_LT(queued, begun);
    EXPECT_LT(begun, done);
    // Job 1 ran during SetUp, so id 2 shows that the stream carried the job asked for here.
    EXPECT_NE(stream.find("data: {\"id\":2,"), std::string::npos) << stream;
}

} // namespace
} // namespace serve_test

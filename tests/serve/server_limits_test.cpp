// The limits that hold for every client of the agent's HTTP server: clients that send their
// request slowly or not at all, more of them than the server serves at once, event listeners
// beyond their bound and listeners that left, a stop with all of them connected, and a second
// server on the same address.
#include <chrono>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "agent_token.h"
#include "http_api.h"
#include "http_server.h"
#include "raw_client.h"

namespace serve_test {
namespace {

using Clock = std::chrono::steady_clock;

bool Readable(Socket s, int milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(static_cast<int>(s + 1), &readable, nullptr, nullptr, &wait) > 0;
}

// Sends `text` a byte every `everyMilliseconds`, then idles, until the server answers or
// closes (or 15 s passed); returns what it answered.
std::string Trickle(int port, const std::string& text, int everyMilliseconds) {
    Socket s = Connect(port);
    if (s == kNoSocket) return "";
    const auto end = Clock::now() + std::chrono::seconds(15);
    size_t sent = 0;
    std::string answer;
    while (Clock::now() < end) {
        if (Readable(s, everyMilliseconds)) {
            answer = ReadAnswer(s);
            break;
        }
        if (sent < text.size() && !SendText(s, text.substr(sent++, 1))) break;
    }
    CloseSocket(s);
    return answer;
}

const char kHeadOfScales[] = "GET /api/scales HTTP/1.1\r\nHost: localhost\r\n\r\n";
const char kHeadOfEvents[] = "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n";

class LimitsTest : public AgentTest {
  protected:
    void Serve(serve::ServerLimits limits) {
        StartAgent();
        ASSERT_TRUE(WaitJobs(1));
        server_.reset(new serve::HttpServer(*agent_, "token", limits));
        std::string error;
        ASSERT_TRUE(server_->Start("127.0.0.1", 0, &error)) << error;
    }
    // A listener whose stream has begun (its first bytes read).
    Socket Listen() {
        Socket s = Connect(server_->Port());
        SendText(s, kHeadOfEvents);
        const std::string start = ReadAnswer(s, [](const std::string& text) {
            return text.find("retry:") != std::string::npos || Whole(text);
        });
        EXPECT_EQ(StatusOf(start), 200) << start;
        return s;
    }
    void TearDown() override {
        server_.reset();
        AgentTest::TearDown();
    }
    std::unique_ptr<serve::HttpServer> server_;
};

TEST_F(LimitsTest, AClientThatSendsItsRequestSlowlyGets408AndIsDropped) {
    serve::ServerLimits limits;
    limits.headMilliseconds = 800;
    limits.bodyMilliseconds = 800;
    Serve(limits);
    struct Case {
        const char* what;
        std::string request;
        int everyMilliseconds;
    } cases[] = {
        {"a head a byte at a time", kHeadOfScales, 200},
        {"a head that stops halfway", "GET /api/scales HTTP/1.1\r\nHo", 10},
        {"a body that stops halfway",
         "POST /api/sync HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer token\r\n"
         "Content-Length: 10\r\n\r\n{}",
         1},
    };
    for (const Case& c : cases) {
        const auto started = Clock::now();
        const std::string answer = Trickle(server_->Port(), c.request, c.everyMilliseconds);
        EXPECT_EQ(StatusOf(answer), 408) << c.what << "\n" << answer;
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << c.what;
        nlohmann::json body = nlohmann::json::parse(BodyOf(answer), nullptr, false);
        EXPECT_TRUE(body.is_object() && body["error"].is_string()) << answer;
    }
    EXPECT_EQ(fake_.Started(), 1) << "a request that never arrived started a job";
}

TEST_F(LimitsTest, ClientsThatNeverFinishTheirRequestCannotLockOutTheApi) {
    // Deadlines far beyond the test's reads: only pushing out the slowest makes room.
    serve::ServerLimits limits;
    limits.headMilliseconds = 60000;
    limits.connections = 6;
    Serve(limits);
    std::vector<Socket> stalled;
    for (int i = 0; i < 12; ++i) {
        stalled.push_back(Connect(server_->Port()));
        SendText(stalled.back(), "GET /api/scales HTTP/1.1\r\nHo");
    }
    for (int round = 0; round < 3; ++round) {
        const std::string answer = Exchange(server_->Port(), kHeadOfScales);
        EXPECT_EQ(StatusOf(answer), 200) << "round " << round << "\n" << answer;
    }
    // The first to stall were the ones pushed out, each with 408.
    const std::string first = ReadAnswer(stalled.front());
    EXPECT_EQ(StatusOf(first), 408) << first;
    for (Socket s : stalled)
        CloseSocket(s);
}

TEST_F(LimitsTest, ListenersAreBoundedAndThoseThatLeftStopCountingAtOnce) {
    serve::ServerLimits limits;
    limits.listeners = 2;
    Serve(limits);
    Socket first = Listen(), second = Listen();
    const std::string refused = Exchange(server_->Port(), kHeadOfEvents);
    EXPECT_EQ(StatusOf(refused), 503) << refused;
    // The listeners starve nothing else.
    EXPECT_EQ(StatusOf(Exchange(server_->Port(), kHeadOfScales)), 200);
    // Two tabs closed (or reloaded): their places are free for the next two at once.
    CloseSocket(first);
    CloseSocket(second);
    Socket third = Listen(), fourth = Listen();
    CloseSocket(third);
    CloseSocket(fourth);
}

TEST_F(LimitsTest, StopEndsEveryConnectionWhateverItsClientDoes) {
    serve::ServerLimits limits;
    limits.headMilliseconds = 60000;
    limits.bodyMilliseconds = 60000;
    Serve(limits);
    std::vector<Socket> clients = {Listen(), Listen()};
    for (int i = 0; i < 4; ++i) {
        clients.push_back(Connect(server_->Port()));
        SendText(clients.back(), i % 2 ? "GET /api/sca"
                                       : "POST /api/sync HTTP/1.1\r\nHost: localhost\r\n"
                                         "Content-Length: 100\r\n\r\n{");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto started = Clock::now();
    server_->Stop();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    for (Socket s : clients)
        CloseSocket(s);
}

TEST_F(LimitsTest, ASecondServerOnTheSameAddressFailsToListen) {
    Serve(serve::ServerLimits());
    serve::HttpServer second(*agent_, "token");
    std::string error;
    EXPECT_FALSE(second.Start("127.0.0.1", server_->Port(), &error));
    EXPECT_NE(error.find(std::to_string(server_->Port())), std::string::npos) << error;
    EXPECT_EQ(StatusOf(Exchange(server_->Port(), kHeadOfScales)), 200);
}

} // namespace
} // namespace serve_test

#include "http_server.h"

#include <atomic>
#include <thread>

#include "connection_guard.h"

// The library offers no call per accepted connection, and the guard needs each one from its
// start (a client that never finishes its head reaches no handler). Its one accept call is
// routed through AcceptGuarded, which registers the connection with the guard of the server
// whose listening thread accepted it. The system's declaration of accept comes first, so that
// only the library's call is renamed.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

namespace serve {
namespace {
thread_local ConnectionGuard* acceptingGuard = nullptr;
} // namespace

SocketHandle AcceptGuarded(SocketHandle listener, void*, void*) {
    const SocketHandle s = ::accept(listener, nullptr, nullptr);
#if defined(_WIN32)
    const bool accepted = s != INVALID_SOCKET;
#else
    const bool accepted = s >= 0;
#endif
    if (accepted && acceptingGuard) acceptingGuard->Accepted(s, PeerOf(s));
    return s;
}

} // namespace serve

#define accept(listener, address, size) serve::AcceptGuarded(listener, address, size)
#include <httplib.h>
#undef accept

#include "http_api.h"

namespace serve {

namespace {

// One read or write; the guard bounds the whole request. A reader that the guard shuts down
// wakes at once on Linux; Winsock (and Wine) leave it waiting for its read's time-out, which
// is therefore short there: a stop or a push-out takes that long at most.
#if defined(_WIN32)
constexpr int kReadTimeoutSeconds = 1;
#else
constexpr int kReadTimeoutSeconds = 5;
#endif
constexpr int kWriteTimeoutSeconds = 5;
constexpr int kListenerSliceMilliseconds = 500; // how often a listener looks whether its peer left

// The guard's name of the connection that a request came on.
std::string PeerOf(const httplib::Request& request) {
    return request.remote_addr + ":" + std::to_string(request.remote_port);
}

class PooledQueue : public httplib::TaskQueue {
  public:
    PooledQueue(ConnectionGuard& guard, size_t threads) : pool_(guard, threads) {}
    void enqueue(std::function<void()> fn) override { pool_.Enqueue(std::move(fn)); }
    void shutdown() override { pool_.Shutdown(); }

  private:
    ConnectionPool pool_;
};

void SetReply(const ApiReply& reply, httplib::Response& response) {
    response.status = reply.status;
    for (const auto& header : reply.headers)
        response.set_header(header.first.c_str(), header.second);
    response.set_content(reply.body, reply.contentType);
}

// Only one listening socket per address: without SO_REUSEPORT (which the library sets) a second
// agent on the same address fails to bind instead of sharing the clients and the files.
void ListeningSocketOptions(socket_t sock) {
    int yes = 1;
#if defined(_WIN32)
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

} // namespace

struct HttpServer::Impl {
    Impl(Agent& a, std::string t, ServerLimits limits)
        : agent(a), token(std::move(t)), guard(limits) {}

    Agent& agent;
    const std::string token;
    std::string listenHost;
    std::vector<std::string> allowedHosts;
    ConnectionGuard guard;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    void Install();
    httplib::Server::HandlerResponse CheckHead(const httplib::Request& request,
                                               httplib::Response& response);
    void Answer(const httplib::Request& request, const std::string& body,
                httplib::Response& response);
    void AnswerWithBody(const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader);
    void StreamEvents(const std::string& peer, httplib::Response& response);
};

void HttpServer::Impl::Install() {
    const size_t threads = static_cast<size_t>(guard.Limits().connections);
    server.new_task_queue = [this, threads] { return new PooledQueue(guard, threads); };
    server.set_socket_options(ListeningSocketOptions);
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_write_timeout(kWriteTimeoutSeconds, 0);
    // One request per connection: each request's head has its own deadline from its start.
    server.set_keep_alive_max_count(1);
    httplib::Headers common;
    for (const auto& header : CommonHeaders())
        common.emplace(header.first, header.second);
    server.set_default_headers(common);
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            return CheckHead(request, response);
        });
    // Whatever the library answers by itself (413 for a body beyond the limit, 414, 400 for a
    // request it cannot read, 404) gets a JSON message too.
    server.set_error_handler([this](const httplib::Request& request, httplib::Response& response) {
        guard.Answering(PeerOf(request));
        if (!response.body.empty()) return;
        response.set_content(ServerErrorReply(response.status).body, "application/json");
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            SetReply(ErrorReply(500, "the agent could not answer"), response);
        });
    auto answer = [this](const httplib::Request& request, httplib::Response& response) {
        guard.Answering(PeerOf(request));
        Answer(request, request.body, response);
    };
    // Bodies are read here, under the limit, whether they come with a length or in chunks.
    auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
        AnswerWithBody(request, response, reader);
    };
    // Every answer written (an event stream's at its end): the connection is done.
    server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
        guard.Done(PeerOf(request));
    });
    server.Get(".*", answer);
    server.Options(".*", answer);
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.Patch(".*", withBody);
    server.Delete(".*", withBody);
}

// The head has been read, the body not yet: the Host comes first, then the header limits.
httplib::Server::HandlerResponse HttpServer::Impl::CheckHead(const httplib::Request& request,
                                                             httplib::Response& response) {
    guard.HeadRead(PeerOf(request));
    int refused = 0;
    if (!HostAllowed(request.get_header_value("Host"), listenHost, allowedHosts)) {
        refused = 421;
    } else {
        size_t bytes = 0;
        for (const auto& header : request.headers)
            bytes += header.first.size() + header.second.size() + 4;
        if (request.headers.size() > kMaxHeaderCount || bytes > kMaxHeaderBytes) refused = 431;
        // Only the methods whose handlers read bodies under the limit take one in chunks.
        const bool readsBody = request.method == "POST" || request.method == "PUT" ||
                               request.method == "PATCH" || request.method == "DELETE";
        if (!refused && !readsBody && request.has_header("Transfer-Encoding")) refused = 400;
    }
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    guard.Answering(PeerOf(request));
    SetReply(ServerErrorReply(refused), response);
    return httplib::Server::HandlerResponse::Handled;
}

void HttpServer::Impl::AnswerWithBody(const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader& reader) {
    std::string body;
    bool tooLong = false;
    const bool whole = reader([&](const char* data, size_t length) {
        if (body.size() + length > kMaxBodyBytes) {
            tooLong = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    guard.Answering(PeerOf(request));
    if (!whole) {
        SetReply(ServerErrorReply(tooLong || response.status == 413 ? 413 : 400), response);
        return;
    }
    Answer(request, body, response);
}

void HttpServer::Impl::Answer(const httplib::Request& request, const std::string& body,
                              httplib::Response& response) {
    if (request.method == "GET" && request.path == kEventsPath) {
        StreamEvents(PeerOf(request), response);
        return;
    }
    ApiRequest call;
    call.method = request.method;
    call.path = request.path;
    for (const auto& header : request.headers) {
        std::string name = header.first;
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        call.headers.emplace(name, header.second);
    }
    call.body = body;
    SetReply(HandleRequest(agent, token, call), response);
}

void HttpServer::Impl::StreamEvents(const std::string& peer, httplib::Response& response) {
    if (!guard.JoinListeners(peer)) {
        SetReply(ServerErrorReply(503), response);
        return;
    }
    struct Stream {
        uint64_t next;
        bool first = true;
        std::chrono::steady_clock::time_point lastWrite;
    };
    auto stream = std::make_shared<Stream>();
    stream->next = agent.Feed().StartOfListening();
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, peer](size_t, httplib::DataSink& sink) {
            const auto now = std::chrono::steady_clock::now();
            if (stream->first) {
                stream->first = false;
                stream->lastWrite = now;
                return sink.write(kEventStreamStart, sizeof kEventStreamStart - 1);
            }
            // A listener that left (a tab closed or reloaded) ends here, not at the next write.
            if (guard.ListenerGone(peer)) return false;
            std::vector<FeedEntry> entries;
            if (!agent.Feed().Wait(stream->next, kListenerSliceMilliseconds, &entries)) {
                sink.done();
                return true;
            }
            if (entries.empty() &&
                now - stream->lastWrite < std::chrono::milliseconds(kKeepAliveMilliseconds))
                return true;
            if (!entries.empty()) stream->next = entries.back().number;
            stream->lastWrite = now;
            const std::string text = EventStreamText(entries);
            return sink.write(text.data(), text.size());
        },
        [this, peer](bool) { guard.LeaveListeners(peer); });
}

HttpServer::HttpServer(Agent& agent, std::string token, ServerLimits limits)
    : impl_(new Impl(agent, std::move(token), limits)) {
    impl_->Install();
}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::AllowHosts(std::vector<std::string> names) {
    impl_->allowedHosts = std::move(names);
}

bool HttpServer::Start(const std::string& host, int port, std::string* error) {
    impl_->listenHost = host;
    if (port == 0)
        impl_->port = impl_->server.bind_to_any_port(host);
    else
        impl_->port = impl_->server.bind_to_port(host, port) ? port : -1;
    if (impl_->port <= 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(port) +
                 " (is another agent or program listening there?)";
        return false;
    }
    impl_->thread = std::thread([this] {
        acceptingGuard = &impl_->guard;
        impl_->server.listen_after_bind();
    });
    return true;
}

int HttpServer::Port() const {
    return impl_->port;
}

void HttpServer::Stop() {
    if (!impl_->thread.joinable()) return;
    impl_->guard.StopAll();
    impl_->agent.Feed().Close();
    impl_->server.stop();
    impl_->thread.join();
}

} // namespace serve

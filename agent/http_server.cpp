#include "http_server.h"

#include <atomic>
#include <thread>

#include <httplib.h>

#include "http_api.h"

namespace serve {

namespace {

constexpr size_t kServerThreads = 12;

} // namespace

struct HttpServer::Impl {
    Impl(Agent& a, std::string t) : agent(a), token(std::move(t)) {}

    Agent& agent;
    const std::string token;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> listeners{0};

    void Install();
    void Answer(const httplib::Request& request, httplib::Response& response);
    void StreamEvents(httplib::Response& response);
};

void HttpServer::Impl::Install() {
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    httplib::Headers common;
    for (const auto& header : CommonHeaders())
        common.emplace(header.first, header.second);
    server.set_default_headers(common);
    // Headers beyond their limits never reach a handler.
    server.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            size_t bytes = 0;
            for (const auto& header : request.headers)
                bytes += header.first.size() + header.second.size() + 4;
            if (request.headers.size() <= kMaxHeaderCount && bytes <= kMaxHeaderBytes)
                return httplib::Server::HandlerResponse::Unhandled;
            ApiReply reply = ServerErrorReply(431);
            response.status = reply.status;
            response.set_content(reply.body, reply.contentType);
            return httplib::Server::HandlerResponse::Handled;
        });
    // Whatever the library answers by itself (413 for a body beyond the limit, 414, 400 for a
    // request it cannot read, 404) gets a JSON message too.
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return;
        response.set_content(ServerErrorReply(response.status).body, "application/json");
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content(ErrorReply(500, "the agent could not answer").body,
                                 "application/json");
        });
    auto answer = [this](const httplib::Request& request, httplib::Response& response) {
        Answer(request, response);
    };
    server.Get(".*", answer);
    server.Post(".*", answer);
    server.Put(".*", answer);
    server.Patch(".*", answer);
    server.Delete(".*", answer);
    server.Options(".*", answer);
}

void HttpServer::Impl::Answer(const httplib::Request& request, httplib::Response& response) {
    if (request.method == "GET" && request.path == kEventsPath) {
        StreamEvents(response);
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
    call.body = request.body;
    ApiReply reply = HandleRequest(agent, token, call);
    response.status = reply.status;
    for (const auto& header : reply.headers)
        response.set_header(header.first.c_str(), header.second);
    response.set_content(reply.body, reply.contentType);
}

void HttpServer::Impl::StreamEvents(httplib::Response& response) {
    if (++listeners > kMaxEventListeners) {
        --listeners;
        ApiReply reply = ServerErrorReply(503);
        response.status = reply.status;
        response.set_content(reply.body, reply.contentType);
        return;
    }
    auto next = std::make_shared<uint64_t>(agent.Feed().StartOfListening());
    auto first = std::make_shared<bool>(true);
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, next, first](size_t, httplib::DataSink& sink) {
            if (*first) {
                *first = false;
                return sink.write(kEventStreamStart, sizeof kEventStreamStart - 1);
            }
            std::vector<FeedEntry> entries;
            if (!agent.Feed().Wait(*next, kKeepAliveMilliseconds, &entries)) {
                sink.done();
                return true;
            }
            if (!entries.empty()) *next = entries.back().number;
            const std::string text = EventStreamText(entries);
            return sink.write(text.data(), text.size());
        },
        [this](bool) { --listeners; });
}

HttpServer::HttpServer(Agent& agent, std::string token) : impl_(new Impl(agent, std::move(token))) {
    impl_->Install();
}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(const std::string& host, int port, std::string* error) {
    if (port == 0)
        impl_->port = impl_->server.bind_to_any_port(host);
    else
        impl_->port = impl_->server.bind_to_port(host, port) ? port : -1;
    if (impl_->port <= 0) {
        *error = "cannot listen on " + host + ":" + std::to_string(port);
        return false;
    }
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    return true;
}

int HttpServer::Port() const {
    return impl_->port;
}

void HttpServer::Stop() {
    if (!impl_->thread.joinable()) return;
    impl_->agent.Feed().Close();
    impl_->server.stop();
    impl_->thread.join();
}

} // namespace serve

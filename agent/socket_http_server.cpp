// The agent's HTTP server over the system's sockets, for builds that have no cpp-httplib (Debian
// ships it built for Linux only, so the Windows build of the host uses this one). One request per
// connection (the answer closes it), a thread per connection up to a bound, the same limits and
// answers as the other server: the requests go to HandleRequest, the event stream is the feed's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include "http_api.h"
#include "http_server.h"

namespace serve {

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
// SOCKET is unsigned on Windows, so a failed call is told by comparing with this value, not by
// testing for a negative number.
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) {
    closesocket(s);
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void CloseSocket(Socket s) {
    close(s);
}
#endif

// Event streams take up places among these for as long as they last. A connection beyond the bound
// is closed without an answer.
constexpr int kMaxConnections = 16;
constexpr int kReadTimeoutSeconds = 5;
// Bounds the request target in Serve and, together with kMaxHeaderBytes, what ReadHead gathers.
constexpr size_t kMaxRequestLine = 8192;
constexpr size_t kMaxDrainBytes = 1024 * 1024;

const char* ReasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        // An unlisted 4xx reads "Bad Request" and an unlisted 5xx "Internal Server Error". A new
        // 2xx or 3xx status needs a case of its own.
        return status < 500 ? "Bad Request" : "Internal Server Error";
    }
}

// One send may take only part of the text, so the loop goes on after the bytes taken. False means
// that the link failed or that the send timeout set in Serve ran out.
bool SendAll(Socket s, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
#if defined(_WIN32)
        int n = send(s, text.data() + sent, static_cast<int>(text.size() - sent), 0);
#else
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE, which by
        // default ends the process.
        ssize_t n = send(s, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
#endif
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Without a length the client reads until the connection closes, which is how the event stream is
// sent; `length` is then ignored.
std::string HeadText(int status, const std::string& contentType, size_t length,
                     const std::vector<std::pair<std::string, std::string>>& extra,
                     bool withLength) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    if (withLength) head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& header : CommonHeaders())
        head += header.first + ": " + header.second + "\r\n";
    for (const auto& header : extra)
        head += header.first + ": " + header.second + "\r\n";
    return head + "\r\n";
}

// For HEAD the length is still that of the body left out. A failed send needs no handling, as the
// connection closes after the reply either way.
void SendReply(Socket s, const ApiReply& reply, bool head) {
    SendAll(s, HeadText(reply.status, reply.contentType, reply.body.size(), reply.headers, true) +
                   (head ? "" : reply.body));
}

// Changes ASCII letters only, whatever the locale, so that header names can be looked up in lower
// case.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Reads the request's head (through the empty line) into *head and what came after it into
// *rest. 0 when read, else the status of the answer (431 beyond the limits, 400 otherwise).
int ReadHead(Socket s, std::string* head, std::string* rest) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const size_t end = data.find("\r\n\r\n");
        // The head keeps the line break of its last line, so Serve's header loop finds one after
        // each header. "GET / HTTP/1.1" with no headers gives a head of 16 bytes, and that loop,
        // starting at 16, ends at once.
        if (end != std::string::npos) {
            *head = data.substr(0, end + 2);
            *rest = data.substr(end + 4);
            return 0;
        }
        // Checked only after the search for the end, so a head completed by the last read passes
        // even when it runs over by part of a buffer. Serve then checks the target and the headers
        // on their own.
        if (data.size() > kMaxRequestLine + kMaxHeaderBytes) return 431;
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) return 400;
        data.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

// Shared by the acceptor thread, a detached thread per connection and the caller of Stop. `mutex`
// guards `open`, the atomics need no lock, and `listener` is set before the acceptor starts and
// closed after it has ended.
struct HttpServer::Impl {
    Impl(Agent& a, std::string t) : agent(a), token(std::move(t)) {}

    Agent& agent;
    const std::string token;
    Socket listener = kNoSocket;
    int port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    std::atomic<int> listeners{0};
    std::mutex mutex;
    std::condition_variable done;
    std::vector<Socket> open; // the connections being served, for Stop to shut down

    void Accept();
    void Serve(Socket s);
    void StreamEvents(Socket s);
};

void HttpServer::Impl::Accept() {
    while (!stopping) {
        // select may change both the set and the time, so they are built anew on each pass. The
        // 200 ms bound how long an idle acceptor takes to notice `stopping`.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait = {0, 200 * 1000};
        if (select(static_cast<int>(listener + 1), &readable, nullptr, nullptr, &wait) <= 0)
            continue;
        Socket s = accept(listener, nullptr, nullptr);
        if (s == kNoSocket) continue;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (static_cast<int>(open.size()) >= kMaxConnections) {
                CloseSocket(s);
                continue;
            }
            // Entered before its thread starts, so that Stop also waits for a connection whose
            // thread has not run yet.
            open.push_back(s);
        }
        std::thread([this, s] {
            Serve(s);
            // Erasing and closing share one lock with Stop's shutdown loop. Otherwise Stop could
            // shut down a socket number already closed here and given out again by the system.
            std::lock_guard<std::mutex> lock(mutex);
            open.erase(std::find(open.begin(), open.end(), s));
            CloseSocket(s);
            done.notify_all();
        }).detach();
    }
}

// Handles one request and leaves closing the socket to the thread's lambda in Accept. The first
// check that fails sends its error reply and ends the request.
void HttpServer::Impl::Serve(Socket s) {
#if defined(_WIN32)
    DWORD timeout = kReadTimeoutSeconds * 1000;
#else
    timeval timeout = {kReadTimeoutSeconds, 0};
#endif
    // The time applies to each receive or send call, not to the request as a whole.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string head, body;
    if (int status = ReadHead(s, &head, &body)) {
        SendReply(s, ServerErrorReply(status), false);
        return;
    }
    ApiRequest request;
    size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    // In "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
    // Equal positions mean that a part of the line is missing.
    const size_t space1 = line.find(' '), space2 = line.rfind(' ');
    if (space1 == std::string::npos || space2 == space1 ||
        line.compare(space2 + 1, 7, "HTTP/1.") != 0) {
        SendReply(s, ServerErrorReply(400), false);
        return;
    }
    request.method = line.substr(0, space1);
    const std::string target = line.substr(space1 + 1, space2 - space1 - 1);
    if (target.size() > kMaxRequestLine) {
        SendReply(s, ServerErrorReply(414), false);
        return;
    }
    // The query is dropped. Without a '?' find returns npos, and substr takes the whole target.
    request.path = target.substr(0, target.find('?'));
    size_t headerBytes = 0;
    for (size_t at = lineEnd + 2; at < head.size();) {
        const size_t end = head.find("\r\n", at);
        const std::string header = head.substr(at, end - at);
        at = end + 2;
        const size_t colon = header.find(':');
        if (colon == std::string::npos || colon == 0) {
            SendReply(s, ServerErrorReply(400), false);
            return;
        }
        headerBytes += header.size() + 2;
        request.headers.emplace(Lower(Trim(header.substr(0, colon))),
                                Trim(header.substr(colon + 1)));
    }
    if (request.headers.size() > kMaxHeaderCount || headerBytes > kMaxHeaderBytes) {
        SendReply(s, ServerErrorReply(431), false);
        return;
    }
    auto length = request.headers.find("content-length");
    // Chunked bodies are not decoded here, so a Transfer-Encoding is refused, and a POST must give
    // its length, as nothing else tells where its body ends.
    if (request.headers.count("transfer-encoding") ||
        (length == request.headers.end() && request.method == "POST")) {
        SendReply(s, ServerErrorReply(400), false);
        return;
    }
    if (length != request.headers.end()) {
        const std::string& digits = length->second;
        // A sign, a blank inside or a list such as "5, 5" is refused. Twelve digits fit easily in
        // 64 bits, so the conversion cannot overflow.
        if (digits.empty() || digits.size() > 12 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            SendReply(s, ServerErrorReply(400), false);
            return;
        }
        const size_t expected = static_cast<size_t>(std::strtoull(digits.c_str(), nullptr, 10));
        if (expected > kMaxBodyBytes) {
            SendReply(s, ServerErrorReply(413), false);
            // Read what the client sends on (a megabyte at most), so that closing with unread
            // bytes does not reset the link before the client has read the answer.
            char buffer[4096];
            for (size_t drained = body.size(); drained < expected && drained < kMaxDrainBytes;) {
                int n = recv(s, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                drained += static_cast<size_t>(n);
            }
            return;
        }
        char buffer[4096];
        // ReadHead may have taken in part of the body already, or bytes beyond it. With 4 of 10
        // bytes in hand the loop reads until there are at least 10, and the resize drops the
        // surplus.
        while (body.size() < expected) {
            int n = recv(s, buffer, sizeof buffer, 0);
            // A body that breaks off gets no answer; the connection just closes.
            if (n <= 0) return;
            body.append(buffer, static_cast<size_t>(n));
        }
        body.resize(expected);
    } else {
        body.clear();
    }
    request.body = body;
    if (request.method == "GET" && request.path == kEventsPath) {
        StreamEvents(s);
        return;
    }
    SendReply(s, HandleRequest(agent, token, request), request.method == "HEAD");
}

void HttpServer::Impl::StreamEvents(Socket s) {
    // Counting before comparing keeps two streams that start together from both taking the last
    // place. A refused one gives its count back.
    if (++listeners > kMaxEventListeners) {
        --listeners;
        SendReply(s, ServerErrorReply(503), false);
        return;
    }
    uint64_t next = agent.Feed().StartOfListening();
    bool open = SendAll(s, HeadText(200, "text/event-stream", 0, {}, false) + kEventStreamStart);
    while (open && !stopping) {
        std::vector<FeedEntry> entries;
        if (!agent.Feed().Wait(next, kKeepAliveMilliseconds, &entries)) break;
        // After a batch that ends with number 7 the next wait starts from 7; an empty batch leaves
        // the position as it was.
        if (!entries.empty()) next = entries.back().number;
        open = SendAll(s, EventStreamText(entries));
    }
    --listeners;
}

HttpServer::HttpServer(Agent& agent, std::string token)
    : impl_(new Impl(agent, std::move(token))) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(const std::string& host, int port, std::string* error) {
#if defined(_WIN32)
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    *error = "cannot listen on " + host + ":" + std::to_string(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        *error += " (an IPv4 address is needed in this build)";
        return false;
    }
    Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) return false;
    int yes = 1;
#if defined(_WIN32)
    // On Windows SO_REUSEADDR would let another socket bind the same port, so exclusive use is
    // asked for instead. On POSIX the option lets a restarted agent bind while old connections
    // linger in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    socklen_t size = sizeof address;
    // getsockname writes the bound address back, so a requested port 0 becomes the port the system
    // chose, which Port then returns.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        CloseSocket(s);
        return false;
    }
    impl_->listener = s;
    impl_->port = ntohs(address.sin_port);
    // Started last, because the acceptor reads `listener` without a lock.
    impl_->acceptor = std::thread([this] { impl_->Accept(); });
    // The message was filled in before the first step that can fail, so the early returns leave it
    // for the caller.
    error->clear();
    return true;
}

int HttpServer::Port() const {
    return impl_->port;
}

void HttpServer::Stop() {
    // Not joinable before a successful Start or after an earlier Stop, so the destructor can call
    // this again without harm.
    if (!impl_->acceptor.joinable()) return;
    // Set before the feed closes, so that a stream woken by the closing finds it. The acceptor is
    // joined before its listener is closed, and from then on `open` can only shrink.
    impl_->stopping = true;
    impl_->agent.Feed().Close();
    impl_->acceptor.join();
    CloseSocket(impl_->listener);
    // Every connection's next read or write fails at once; its thread then ends.
    std::unique_lock<std::mutex> lock(impl_->mutex);
    for (Socket s : impl_->open)
#if defined(_WIN32)
        shutdown(s, SD_BOTH);
#else
        shutdown(s, SHUT_RDWR);
#endif
    // The wait releases the mutex, which the ending threads need to leave `open`. They still use
    // this object, so Stop must not return before the list is empty.
    impl_->done.wait(lock, [&] { return impl_->open.empty(); });
}

} // namespace serve

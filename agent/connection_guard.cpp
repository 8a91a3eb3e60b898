/*
 * Keeps slow or departed clients from holding the server's threads. ConnectionGuard records each
 * accepted connection under its peer's address and port and moves it through the phases of head,
 * body, answer or listening, while its own thread drops those whose head or body is late.
 * ConnectionPool runs queued tasks on a limited number of threads and, when all are taken, asks
 * the guard to push out the connection that has been sending its request longest. The guard only
 * shuts sockets down and never closes them, so before acting on a handle it compares the peer
 * again, in case the number now belongs to another connection.
 */
#include "connection_guard.h"

#include <algorithm>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include "http_api.h"

namespace serve {

namespace {

using Clock = std::chrono::steady_clock;

// How often the watch looks at the deadlines when none is nearer.
constexpr int kWatchMilliseconds = 250;

void ShutDown(SocketHandle s) {
#if defined(_WIN32)
    shutdown(s, SD_BOTH);
#else
    shutdown(s, SHUT_RDWR);
#endif
}

// Sends what fits at once: the answer of a dropped connection never waits for its reader.
void SendNow(SocketHandle s, const std::string& text) {
#if defined(_WIN32)
    // The socket is made non-blocking for this one send and then set back.
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    send(s, text.data(), static_cast<int>(text.size()), 0);
    u_long off = 0;
    ioctlsocket(s, FIONBIO, &off);
#else
    // MSG_NOSIGNAL matters when the peer has left: without it the send could raise SIGPIPE and end
    // the process.
    send(s, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
#endif
}

// True when the peer has closed its side: the socket reads as ready and a peek finds no byte.
bool PeerClosed(SocketHandle s) {
#if defined(_WIN32)
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval now = {0, 0};
    if (select(0, &readable, nullptr, nullptr, &now) <= 0) return false;
#else
    pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
#endif
    char byte;
    // Peeking leaves the byte for the real reader. 0 means the peer closed in order, and an error
    // counts as closed too.
    return recv(s, &byte, 1, MSG_PEEK) <= 0;
}

} // namespace

std::string TimeoutAnswer() {
    const std::string body = ErrorReply(408, "the request did not arrive in time").body;
    return "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Numeric forms avoid a name lookup that could block. Empty when the socket has no peer any more,
// which never equals a stored key.
std::string PeerOf(SocketHandle s) {
    sockaddr_storage address = {};
    socklen_t size = sizeof address;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "";
    char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "";
    return std::string(host) + ":" + port;
}

ConnectionGuard::ConnectionGuard(ServerLimits limits) : limits_(limits) {
    watch_ = std::thread(&ConnectionGuard::Watch, this);
}

ConnectionGuard::~ConnectionGuard() {
    // Sets stopping_ and wakes the watch, without which the join would not return.
    StopAll();
    watch_.join();
}

void ConnectionGuard::Accepted(SocketHandle s, const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || peer.empty()) {
        ShutDown(s);
        return;
    }
    Connection& c = open_[peer];
    // An entry left by an earlier connection from the same address and port is replaced whole,
    // with its phase and dropped mark.
    c = Connection();
    c.socket = s;
    c.since = Clock::now();
    c.deadline = c.since + std::chrono::milliseconds(limits_.headMilliseconds);
    // The watch may be sleeping past this new deadline, so it is woken to work out its next one.
    changed_.notify_all();
}

void ConnectionGuard::HeadRead(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = open_.find(peer);
    // Only the first call counts, so calling again cannot push the body's deadline further away.
    if (found == open_.end() || found->second.phase != Phase::Head) return;
    found->second.phase = Phase::Body;
    found->second.deadline = Clock::now() + std::chrono::milliseconds(limits_.bodyMilliseconds);
    changed_.notify_all();
}

void ConnectionGuard::Answering(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = open_.find(peer);
    if (found != open_.end() && found->second.phase != Phase::Listening)
        found->second.phase = Phase::Answer;
}

void ConnectionGuard::Done(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(peer);
}

// The caller holds mutex_. False means that the handle no longer belongs to `peer` and the entry
// is stale. True leaves the entry in open_, marked as dropped, until Done or the watch removes it.
bool ConnectionGuard::DropLocked(const std::string& peer, Connection& c, bool timeout) {
    if (PeerOf(c.socket) != peer) return false;
    if (c.dropped) return true;
    c.dropped = true;
    // The 408 goes out only while the request is still being read; later it could land in the
    // middle of an answer.
    if (timeout && (c.phase == Phase::Head || c.phase == Phase::Body))
        SendNow(c.socket, TimeoutAnswer());
    ShutDown(c.socket);
    return true;
}

// Picks the oldest connection still sending its head or body: of two begun 3 and 9 seconds ago,
// the second goes. A stale entry is erased and the search repeated, so each round either ends or
// shortens the map.
void ConnectionGuard::PushOutSlowest() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (;;) {
        auto slowest = open_.end();
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            const Connection& c = it->second;
            if ((c.phase != Phase::Head && c.phase != Phase::Body) || c.dropped) continue;
            if (slowest == open_.end() || c.since < slowest->second.since) slowest = it;
        }
        if (slowest == open_.end()) return;
        if (DropLocked(slowest->first, slowest->second, true)) return;
        open_.erase(slowest);
    }
}

bool ConnectionGuard::JoinListeners(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    int counted = 0;
    // Listeners are counted afresh at each call, so the places of those who have left can be given
    // away at once. With a limit of 2 and two live listeners, a third is refused.
    for (auto it = open_.begin(); it != open_.end();) {
        Connection& c = it->second;
        if (c.phase == Phase::Listening && !c.dropped) {
            if (PeerClosed(c.socket)) {
                DropLocked(it->first, c, false);
            } else if (PeerOf(c.socket) != it->first) {
                it = open_.erase(it);
                continue;
            } else {
                ++counted;
            }
        }
        ++it;
    }
    auto found = open_.find(peer);
    if (counted >= limits_.listeners || found == open_.end()) return false;
    found->second.phase = Phase::Listening;
    return true;
}

void ConnectionGuard::LeaveListeners(const std::string& peer) {
    Done(peer);
}

// A connection that is unknown or already dropped counts as gone, so a listener's loop can end on
// this answer alone.
bool ConnectionGuard::ListenerGone(const std::string& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = open_.find(peer);
    if (found == open_.end() || found->second.dropped) return true;
    if (!PeerClosed(found->second.socket)) return false;
    DropLocked(peer, found->second, false);
    return true;
}

void ConnectionGuard::StopAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Takes in connections being answered and listeners too, and sends no 408. Those that arrive
    // afterwards are shut down in Accepted.
    for (auto& c : open_)
        DropLocked(c.first, c.second, false);
    changed_.notify_all();
}

void ConnectionGuard::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        auto next = now + std::chrono::milliseconds(kWatchMilliseconds);
        for (auto it = open_.begin(); it != open_.end();) {
            Connection& c = it->second;
            // Only these phases have a binding deadline. For the others, and for dropped entries,
            // a passed deadline just leads to a check whether the handle still has this peer; if
            // it has, the entry stays.
            const bool reading = c.phase == Phase::Head || c.phase == Phase::Body;
            // A connection that the server closed without an answer (its client left) is
            // forgotten once it would have been late.
            if (c.deadline <= now && !(reading && !c.dropped && DropLocked(it->first, c, true)) &&
                PeerOf(c.socket) != it->first) {
                it = open_.erase(it);
                continue;
            }
            // Sleeps until the nearest deadline: one that is 100 ms away shortens the usual 250 ms
            // to 100.
            if (reading && !c.dropped && c.deadline > now) next = std::min(next, c.deadline);
            ++it;
        }
        changed_.wait_until(lock, next);
    }
}

ConnectionPool::ConnectionPool(ConnectionGuard& guard, size_t threads)
    : guard_(guard), most_(threads) {}

ConnectionPool::~ConnectionPool() {
    Shutdown();
}

void ConnectionPool::Enqueue(std::function<void()> task) {
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(std::move(task));
        // Compared with the whole queue, because a thread already notified still counts as idle
        // until it wakes. With one idle thread and two quick tasks, the first notifies it and the
        // second starts a new thread.
        if (idle_ >= waiting_.size()) {
            ready_.notify_one();
        } else if (threads_.size() < most_) {
            threads_.emplace_back(&ConnectionPool::Serve, this);
        } else {
            full = true;
        }
    }
    // Called after the pool's lock is let go, so the two mutexes are never held together. The task
    // stays queued for the next thread that comes free.
    if (full) guard_.PushOutSlowest();
}

void ConnectionPool::Shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        ready_.notify_all();
        // Swapped out so that the joins run without mutex_, which Serve needs to finish. A second
        // call finds an empty list.
        threads.swap(threads_);
    }
    for (std::thread& thread : threads)
        thread.join();
}

void ConnectionPool::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return shutdown_ || !waiting_.empty(); });
        --idle_;
        // Reached only with an empty queue, so tasks still waiting at shutdown are run before the
        // threads end.
        if (waiting_.empty()) return; // shut down
        std::function<void()> task = std::move(waiting_.front());
        waiting_.pop_front();
        // The task runs unlocked; otherwise Enqueue and the other threads would wait until it
        // ended.
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace serve

// The limits that hold for every client of the agent's HTTP server, whatever it sends: a
// deadline for the request's head and one for its body (a client past it gets 408 and is
// dropped), a bound on the connections served at once (a new one pushes out the slowest reader
// instead of waiting behind it), a bound on the event listeners that counts only those still
// there, and a stop that ends every connection at once. The server marks each connection's
// phase; a watch thread enforces the deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#endif

namespace serve {

#if defined(_WIN32)
using SocketHandle = SOCKET;
#else
using SocketHandle = int;
#endif

struct ServerLimits {
    int headMilliseconds = 5000;  // from the connection's start to the end of the head
    int bodyMilliseconds = 10000; // from the end of the head to the end of the body
    int connections = 64;         // served at once (each has a thread)
    int listeners = 16;           // event streams among them
};

// The 408 answer that a connection past its deadline gets, whole (head and JSON body).
std::string TimeoutAnswer();
// "ADDRESS:PORT" of a connected socket's peer; "" when it has none (closed).
std::string PeerOf(SocketHandle s);

class ConnectionGuard {
  public:
    explicit ConnectionGuard(ServerLimits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    const ServerLimits& Limits() const { return limits_; }

    // A connection was accepted from `peer` ("ADDRESS:PORT", as the server names a request's
    // remote end); its head's deadline starts. Once stopping, it is shut down at once.
    void Accepted(SocketHandle s, const std::string& peer);
    // Its head was read: the body's deadline starts.
    void HeadRead(const std::string& peer);
    // Its answer is being written: no deadline (the socket's write time-out holds).
    void Answering(const std::string& peer);
    // Its answer was written: it is forgotten.
    void Done(const std::string& peer);

    // Makes room for a connection that waits for a thread: the one that has been reading its
    // request longest gets 408 and is dropped.
    void PushOutSlowest();

    // An event listener joins: false when the bound is reached by listeners still there (those
    // whose peer has left are dropped first).
    bool JoinListeners(const std::string& peer);
    void LeaveListeners(const std::string& peer);
    // Whether the peer of a listener has closed its side (or the listener was dropped).
    bool ListenerGone(const std::string& peer);

    // Shuts every connection down, now and for any that is accepted later.
    void StopAll();

  private:
    enum class Phase { Head, Body, Answer, Listening };
    struct Connection {
        SocketHandle socket;
        Phase phase = Phase::Head;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point deadline;
        bool dropped = false; // shut down (by a deadline, a push-out or the stop)
    };
    void Watch();
    // Shuts the connection down, with 408 first when `timeout`. False when its socket is no
    // longer the peer's (closed by the server, maybe given to another connection): forget it.
    bool DropLocked(const std::string& peer, Connection& c, bool timeout);

    const ServerLimits limits_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Connection> open_; // by peer
    bool stopping_ = false;
    std::thread watch_;
};

// The pool of threads that serve the connections: one thread per connection up to the bound,
// made as they are needed and kept; a connection beyond the bound waits for one and makes the
// guard push out the slowest reader.
class ConnectionPool {
  public:
    ConnectionPool(ConnectionGuard& guard, size_t threads);
    ~ConnectionPool();
    void Enqueue(std::function<void()> task);
    void Shutdown();

  private:
    void Serve();

    ConnectionGuard& guard_;
    const size_t most_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> waiting_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool shutdown_ = false;
};

} // namespace serve

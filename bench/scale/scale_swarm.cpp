// Many simulated scales on one thread, for loads beyond what a thread per link can carry: every
// scale listens on its two ports of its own loopback address, answers each register frame with
// ACK, and keeps as its journal the number of registers it accepted and whether they came in
// order (register k of a job carries "AGM" and k, from 0, in six digits after the address).
//
//   scale_swarm --first N --count C --ready-file F --summary-file F [--exit-after S]
//
// Scale i (from N) listens on 127.3.(i / 250).(i % 250 + 2), any free ports. Once all listen it
// writes "scale ADDRESS:RX:TX" per scale to the ready file (renamed into place); on SIGTERM or
// after --exit-after seconds (900 by default) it writes "scale ADDRESS:RX:TX accepted N order
// ok|bad connections K" per scale to the summary file and exits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame.h"

namespace {

volatile sig_atomic_t stopRequested = 0;
void OnStop(int) {
    stopRequested = 1;
}

struct Scale {
    std::string address;
    int listeners[2] = {-1, -1};
    int ports[2] = {0, 0};
    long accepted = 0;
    bool inOrder = true;
    int connections = 0;
};

// What epoll reports: a listening socket (link == nullptr) or a link of a scale.
struct Link {
    Scale* scale = nullptr;
    int fd = -1;
    uint8_t buffer[wirexframe::kHeaderSize + wirexframe::kMaxPayload];
    int used = 0;
};

struct Listener {
    Scale* scale;
    int fd;
};

struct Watch {
    bool listener;
    void* target;
};

int Listen(const std::string& address, int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    *port = ntohs(a.sin_port);
    return fd;
}

// Register k: the address (two digits), then "AGM" and k in six digits.
void CheckRegister(Scale& scale, const uint8_t* data, int length) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "AGM%06ld", scale.accepted % 1000000);
    if (length < 11 || std::memcmp(data + 2, expected, 9) != 0) scale.inOrder = false;
    ++scale.accepted;
}

// Reads what the link has, answers every whole frame; false when the link has ended.
bool Serve(Link& link) {
    for (;;) {
        const size_t room = sizeof link.buffer - static_cast<size_t>(link.used);
        ssize_t n = recv(link.fd, link.buffer + link.used, room, 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        link.used += static_cast<int>(n);
        int start = 0;
        while (link.used - start >= wirexframe::kHeaderSize) {
            wirexframe::Header header;
            if (!wirexframe::ReadHeader(link.buffer + start, &header)) return false;
            int whole = wirexframe::kHeaderSize + header.length;
            if (link.used - start < whole) break;
            if (header.kind == wirexframe::kRegister) {
                CheckRegister(*link.scale, link.buffer + start + wirexframe::kHeaderSize,
                              header.length);
                uint8_t ack = wirexframe::kAccepted;
                if (send(link.fd, &ack, 1, MSG_NOSIGNAL) != 1) return false;
            }
            start += whole;
        }
        std::memmove(link.buffer, link.buffer + start, static_cast<size_t>(link.used - start));
        link.used -= start;
        // A read short of the room took all there was: asking again would only say so.
        if (static_cast<size_t>(n) < room) return true;
    }
}

} // namespace

int main(int argc, char** argv) {
    long first = 0, count = 0, exitAfter = 900;
    std::string readyFile, summaryFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--first")
            first = std::atol(argv[i + 1]);
        else if (a == "--count")
            count = std::atol(argv[i + 1]);
        else if (a == "--ready-file")
            readyFile = argv[i + 1];
        else if (a == "--summary-file")
            summaryFile = argv[i + 1];
        else if (a == "--exit-after")
            exitAfter = std::atol(argv[i + 1]);
        else
            return 2;
    }
    if (count < 1 || readyFile.empty() || summaryFile.empty()) {
        std::fprintf(stderr, "usage: scale_swarm --first N --count C --ready-file F "
                             "--summary-file F [--exit-after S]\n");
        return 2;
    }
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // The scales stand for devices with processors of their own: a job of ten thousand worker
    // threads must not starve the one thread that answers for thousands of them (root only;
    // elsewhere the swarm keeps its priority).
    setpriority(PRIO_PROCESS, 0, -10);
    signal(SIGTERM, OnStop);
    signal(SIGINT, OnStop);
    std::vector<Scale> scales(static_cast<size_t>(count));
    std::vector<Listener> listeners;
    listeners.reserve(scales.size() * 2);
    int poller = epoll_create1(EPOLL_CLOEXEC);
    for (long i = 0; i < count; ++i) {
        Scale& scale = scales[static_cast<size_t>(i)];
        long n = first + i;
        scale.address = "127.3." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 2);
        for (int p = 0; p < 2; ++p) {
            scale.listeners[p] = Listen(scale.address, &scale.ports[p]);
            if (scale.listeners[p] < 0) {
                std::fprintf(stderr, "scale_swarm: cannot listen on %s: %s\n",
                             scale.address.c_str(), std::strerror(errno));
                return 1;
            }
            listeners.push_back({&scale, scale.listeners[p]});
        }
    }
    for (Listener& l : listeners) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = new Watch{true, &l};
        epoll_ctl(poller, EPOLL_CTL_ADD, l.fd, &e);
    }
    std::string temporary = readyFile + ".part";
    if (std::FILE* ready = std::fopen(temporary.c_str(), "w")) {
        for (const Scale& s : scales)
            std::fprintf(ready, "scale %s:%d:%d\n", s.address.c_str(), s.ports[0], s.ports[1]);
        std::fclose(ready);
        std::rename(temporary.c_str(), readyFile.c_str());
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(exitAfter);
    std::vector<epoll_event> events(1024);
    while (!stopRequested && std::chrono::steady_clock::now() < deadline) {
        int n = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 100);
        for (int k = 0; k < n; ++k) {
            Watch* watch = static_cast<Watch*>(events[static_cast<size_t>(k)].data.ptr);
            if (watch->listener) {
                Listener& l = *static_cast<Listener*>(watch->target);
                for (;;) {
                    int fd = accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) break;
                    Link* link = new Link;
                    link->scale = l.scale;
                    link->fd = fd;
                    ++l.scale->connections;
                    epoll_event e{};
                    e.events = EPOLLIN;
                    e.data.ptr = new Watch{false, link};
                    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e);
                }
                continue;
            }
            Link* link = static_cast<Link*>(watch->target);
            if (!Serve(*link)) {
                epoll_ctl(poller, EPOLL_CTL_DEL, link->fd, nullptr);
                close(link->fd);
                delete link;
                delete watch;
            }
        }
    }
    std::FILE* summary = std::fopen(summaryFile.c_str(), "w");
    if (!summary) return 1;
    for (const Scale& s : scales)
        std::fprintf(summary, "scale %s:%d:%d accepted %ld order %s connections %d\n",
                     s.address.c_str(), s.ports[0], s.ports[1], s.accepted,
                     s.inOrder ? "ok" : "bad", s.connections);
    std::fclose(summary);
    return 0;
}

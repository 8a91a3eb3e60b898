// Winsock and BSD sockets behind one set of calls.
#include "net.h"

#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
using SockLen = int;
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
using SockLen = socklen_t;
#endif

#include "sync.h"

namespace wirexnet {

namespace {

// A wait is cut into slices so that a caller can be asked whether it still wants the bytes.
constexpr int kSliceMs = 50;

NativeSocket Native(Socket s) {
    return static_cast<NativeSocket>(s);
}

int LastError() {
#if defined(_WIN32)
    return WSAGetLastError();
#else
    return errno;
#endif
}

Fault FaultOf(int error) {
#if defined(_WIN32)
    switch (error) {
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK:
        return Fault::Timeout;
    case WSAECONNREFUSED:
        return Fault::Refused;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
        return Fault::Reset;
    case WSAESHUTDOWN:
    case WSAENOTCONN:
        return Fault::Closed;
    case WSAEADDRINUSE:
        return Fault::AddressInUse;
    case WSAEADDRNOTAVAIL:
        return Fault::BadAddress;
    default:
        return Fault::Other;
    }
#else
    switch (error) {
    case ETIMEDOUT:
    case EAGAIN:
        return Fault::Timeout;
    case ECONNREFUSED:
        return Fault::Refused;
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
    case EPIPE:
        return Fault::Reset;
    case ENOTCONN:
        return Fault::Closed;
    case EADDRINUSE:
        return Fault::AddressInUse;
    case EADDRNOTAVAIL:
        return Fault::BadAddress;
    default:
        return Fault::Other;
    }
#endif
}

void SetBlocking(Socket s, bool blocking) {
#if defined(_WIN32)
    u_long mode = blocking ? 0 : 1;
    ioctlsocket(Native(s), FIONBIO, &mode);
#else
    int flags = fcntl(Native(s), F_GETFL, 0);
    fcntl(Native(s), F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
#endif
}

// Waits for one socket: 1 ready, 0 timeout, -1 error.
int SelectOne(Socket s, bool forWrite, int milliseconds) {
#if defined(_WIN32)
    // A Winsock set is a list of handles: any socket value fits.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Native(s), &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(Native(s), &errors);
    timeval tv{};
    timeval* limit = nullptr;
    if (milliseconds >= 0) {
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
        limit = &tv;
    }
    int n = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, limit);
#else
    // poll, not select: a process with a thousand scales has descriptors beyond FD_SETSIZE,
    // which an fd_set cannot hold. An error or hang-up counts as ready, as select's error set.
    pollfd one{};
    one.fd = Native(s);
    one.events = forWrite ? POLLOUT : POLLIN;
    int n;
    do {
        n = poll(&one, 1, milliseconds >= 0 ? milliseconds : -1);
    } while (n < 0 && errno == EINTR);
#endif
    if (n < 0) return -1;
    if (n == 0) return 0;
    return 1;
}

sockaddr_in MakeAddress(uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

int Flags() {
#if defined(MSG_NOSIGNAL)
    return MSG_NOSIGNAL;
#else
    return 0;
#endif
}

} // namespace

bool Startup() {
#if defined(_WIN32)
    static wirexsync::Once once;
    static bool ok = false;
    once.Run([] {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
#else
    return true;
#endif
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(int milliseconds) {
    wirexsync::Sleep(milliseconds);
}

bool ParseAddress(const char* text, uint32_t* address) {
    if (!text) return false;
    unsigned parts[4];
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    uint32_t host = 0;
    for (unsigned p : parts) {
        if (p > 255) return false;
        host = (host << 8) | p;
    }
    *address = htonl(host);
    return true;
}

void FormatAddress(uint32_t address, char* text, int size) {
    uint32_t host = ntohl(address);
    std::snprintf(text, static_cast<size_t>(size), "%u.%u.%u.%u", (host >> 24) & 255,
                  (host >> 16) & 255, (host >> 8) & 255, host & 255);
}

Socket OpenTcp() {
    NativeSocket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#if defined(_WIN32)
    if (s == INVALID_SOCKET) return kNoSocket;
#else
    if (s < 0) return kNoSocket;
    // A connection number of 0 would read as a failure to the callers.
    if (s == 0) {
        int moved = fcntl(s, F_DUPFD, 1);
        ::close(s);
        if (moved < 0) return kNoSocket;
        s = moved;
    }
#endif
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<Socket>(s);
}

void Close(Socket s) {
    if (s == kNoSocket) return;
#if defined(_WIN32)
    closesocket(Native(s));
#else
    ::close(Native(s));
#endif
}

void Abort(Socket s) {
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(Native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    Close(s);
}

void ShutdownSend(Socket s) {
#if defined(_WIN32)
    shutdown(Native(s), SD_SEND);
#else
    shutdown(Native(s), SHUT_WR);
#endif
}

void ShutdownBoth(Socket s) {
#if defined(_WIN32)
    shutdown(Native(s), SD_BOTH);
#else
    shutdown(Native(s), SHUT_RDWR);
#endif
}

Fault Bind(Socket s, uint32_t address, int port, bool reuse) {
#if !defined(_WIN32)
    // POSIX keeps a closed listener's port for a while; Windows needs no such help and would
    // let another socket take a port in use with the same option.
    if (reuse) {
        int one = 1;
        setsockopt(Native(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
#endif
    sockaddr_in a = MakeAddress(address, port);
    if (bind(Native(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Fault f = FaultOf(LastError());
        return f == Fault::None ? Fault::Other : f;
    }
    return Fault::None;
}

bool Listen(Socket s) {
    return listen(Native(s), 16) == 0;
}

Socket AcceptWithin(Socket listener, int milliseconds, Fault* fault) {
    int r = SelectOne(listener, false, milliseconds);
    if (r <= 0) {
        *fault = r == 0 ? Fault::Timeout : Fault::Other;
        return kNoSocket;
    }
    NativeSocket c = accept(Native(listener), nullptr, nullptr);
#if defined(_WIN32)
    if (c == INVALID_SOCKET) {
#else
    if (c < 0) {
#endif
        *fault = FaultOf(LastError());
        return kNoSocket;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    *fault = Fault::None;
    return static_cast<Socket>(c);
}

Fault ConnectWithin(Socket s, uint32_t address, int port, int milliseconds) {
    sockaddr_in a = MakeAddress(address, port);
    SetBlocking(s, false);
    Fault result = Fault::None;
    if (connect(Native(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int e = LastError();
#if defined(_WIN32)
        bool pending = e == WSAEWOULDBLOCK;
#else
        bool pending = e == EINPROGRESS;
#endif
        if (!pending) {
            result = FaultOf(e);
        } else {
            int r = SelectOne(s, true, milliseconds);
            if (r == 0) {
                result = Fault::Timeout;
            } else {
                int error = 0;
                SockLen len = sizeof error;
                getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
                if (r < 0 && error == 0) error = LastError();
                if (error != 0) result = FaultOf(error);
            }
        }
    }
    if (result == Fault::None) {
        // Windows reports a refused connect through the error set of select; make sure the
        // link really stands.
        sockaddr_in peer{};
        SockLen len = sizeof peer;
        if (getpeername(Native(s), reinterpret_cast<sockaddr*>(&peer), &len) != 0)
            result = Fault::Refused;
    }
    SetBlocking(s, true);
    return result;
}

int LocalPort(Socket s) {
    sockaddr_in a{};
    SockLen len = sizeof a;
    if (getsockname(Native(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

bool IsListeningOn(Socket s, int port) {
    int listening = 0;
    SockLen len = sizeof listening;
    if (getsockopt(Native(s), SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening),
                   &len) != 0) {
        return false;
    }
    return listening != 0 && LocalPort(s) == port;
}

uint32_t PeerAddress(Socket s) {
    sockaddr_in a{};
    SockLen len = sizeof a;
    if (getpeername(Native(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return a.sin_addr.s_addr;
}

Ready WaitReadable(Socket s, int milliseconds) {
    int r = SelectOne(s, false, milliseconds);
    return r > 0 ? Ready::Yes : (r == 0 ? Ready::Timeout : Ready::Error);
}

Fault SendAll(Socket s, const void* data, int length, int milliseconds) {
#if defined(_WIN32)
    DWORD ms = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    setsockopt(Native(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{};
    if (milliseconds > 0) {
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
    }
    setsockopt(Native(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
    const char* p = static_cast<const char*>(data);
    int left = length;
    while (left > 0) {
        int n = static_cast<int>(send(Native(s), p, left, Flags()));
        if (n <= 0) {
            int e = LastError();
#if !defined(_WIN32)
            if (n < 0 && e == EINTR) continue;
#endif
            Fault f = FaultOf(e);
            return f == Fault::None ? Fault::Other : f;
        }
        p += n;
        left -= n;
    }
    return Fault::None;
}

namespace {
// What a failed read on an established link means: it is gone, whatever the error says.
Fault ReadFault(int error) {
    Fault f = FaultOf(error);
    return f == Fault::Timeout || f == Fault::Other ? Fault::Reset : f;
}
} // namespace

Fault ReceiveAll(Socket s, void* data, int length, int64_t deadlineMs, int* received,
                 StillWanted keepWaiting, void* context) {
    char* p = static_cast<char*>(data);
    *received = 0;
    while (*received < length) {
        int wait;
        if (deadlineMs < 0) {
            wait = keepWaiting ? kSliceMs : -1;
        } else {
            int64_t left = deadlineMs - NowMs();
            if (left <= 0) left = 0;
            wait = static_cast<int>(keepWaiting && left > kSliceMs ? kSliceMs : left);
        }
        if (keepWaiting && !keepWaiting(context)) return Fault::Other;
        int r = SelectOne(s, false, wait);
        if (r < 0) return Fault::Reset;
        if (r == 0) {
            if (deadlineMs >= 0 && NowMs() >= deadlineMs) return Fault::Timeout;
            continue;
        }
        int n = static_cast<int>(recv(Native(s), p + *received, length - *received, 0));
        if (n == 0) return Fault::Closed;
        if (n < 0) {
            int e = LastError();
#if !defined(_WIN32)
            if (e == EINTR || e == EAGAIN) continue;
#endif
            return ReadFault(e);
        }
        *received += n;
    }
    return Fault::None;
}

namespace {
// ReceiveAll's wait and read, within `milliseconds` (none: what is there now).
Fault WaitAndReceive(Socket s, void* data, int length, int milliseconds) {
    int received = 0;
    return ReceiveAll(s, data, length, NowMs() + (milliseconds > 0 ? milliseconds : 0), &received);
}
} // namespace

Fault ReceiveWithin(Socket s, void* data, int length, int milliseconds, int* limitSet) {
#if defined(_WIN32)
    // After a receive limit runs out Winsock leaves the socket in no defined state: wait, then
    // read, as everywhere else in this library.
    (void)limitSet;
    return WaitAndReceive(s, data, length, milliseconds);
#else
    if (milliseconds <= 0) return WaitAndReceive(s, data, length, 0);
    if (*limitSet != milliseconds) {
        timeval tv{};
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
        if (setsockopt(Native(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return WaitAndReceive(s, data, length, milliseconds);
        *limitSet = milliseconds;
    }
    char* p = static_cast<char*>(data);
    int received = 0;
    while (received < length) {
        int n = static_cast<int>(recv(Native(s), p + received, length - received, 0));
        if (n == 0) return Fault::Closed;
        if (n < 0) {
            int e = LastError();
            if (e == EINTR) continue;
            if (e == EAGAIN || e == EWOULDBLOCK) return Fault::Timeout;
            return ReadFault(e);
        }
        received += n;
    }
    return Fault::None;
#endif
}

int Peek(Socket s) {
    if (SelectOne(s, false, 0) <= 0) return -1;
    char probe[64];
    int n = static_cast<int>(recv(Native(s), probe, sizeof probe, MSG_PEEK));
    if (n > 0) return n;
    if (n == 0) return 0;
    Fault f = FaultOf(LastError());
    if (f == Fault::Timeout) return -1;
    return f == Fault::Closed ? 0 : -2;
}

void Discard(Socket s) {
    char sink[512];
    while (SelectOne(s, false, 0) > 0) {
        int n = static_cast<int>(recv(Native(s), sink, sizeof sink, 0));
        if (n <= 0) return;
    }
}

bool WasReset(Socket s) {
    char none = 0;
    if (send(Native(s), &none, 0, Flags()) >= 0) return false;
    return FaultOf(LastError()) == Fault::Reset;
}

} // namespace wirexnet

// Links from a sender toward this host: waiting for the sender, reading one register per call,
// stopping a waiting read from another thread, ending the link.
#include <cstring>
#include <memory>

#include "frame.h"
#include "link_table.h"
#include "net.h"
#include "trace.h"
#include "wirex.h"

using wirexlinks::Link;
using wirexlinks::LinkKind;
using wirexnet::Fault;

namespace {

// Results of ServerConnectToEx2 (besides a positive handle).
constexpr int kNobodyCame = 0;
constexpr int kBadArgument = -1;
constexpr int kCannotBind = -2;
constexpr int kCannotListen = -3;
constexpr int kStrangerRefused = -4;
constexpr int kNoNetwork = -5;

// Results of ReadRegisterEx2.
constexpr int kRegister = 1;
constexpr int kRegisterCut = 2;
constexpr int kNothing = 0;
constexpr int kStopped = -1;
constexpr int kEndOfTransmission = -2;
constexpr int kReadReset = -3;
constexpr int kGarbage = -4;
constexpr int kSenderClosed = -5;

// A frame that has begun must be complete within this time when the caller set no limit.
constexpr int kFrameRestMs = 10000;

const char* TextOf(int64_t pointer) {
    return reinterpret_cast<const char*>(static_cast<intptr_t>(pointer));
}

int OpenReception(int64_t a3, int a4, int64_t a5, int a6) {
    if (!wirexnet::Startup()) return kNoNetwork;
    uint32_t address = 0;
    uint32_t expected = 0;
    if (a3 == 0) {
        wirexnet::ParseAddress("127.0.0.1", &address);
    } else if (!wirexnet::ParseAddress(TextOf(a3), &address)) {
        return kBadArgument;
    }
    if (a5 != 0 && !wirexnet::ParseAddress(TextOf(a5), &expected)) return kBadArgument;
    if (a4 < 1 || a4 > 65535) return kBadArgument;

    wirexnet::Socket listener = wirexnet::OpenTcp();
    if (listener == wirexnet::kNoSocket) return kCannotListen;
    if (wirexnet::Bind(listener, address, a4, true) != Fault::None) {
        wirexnet::Close(listener);
        return kCannotBind;
    }
    if (!wirexnet::Listen(listener)) {
        wirexnet::Close(listener);
        return kCannotListen;
    }
    Fault f = Fault::None;
    wirexnet::Socket s = wirexnet::AcceptWithin(listener, a6 > 0 ? a6 * 1000 : -1, &f);
    // One sender per link: nobody else may connect while it lasts.
    wirexnet::Close(listener);
    if (s == wirexnet::kNoSocket) return f == Fault::Timeout ? kNobodyCame : kNoNetwork;
    if (a5 != 0 && wirexnet::PeerAddress(s) != expected) {
        wirexnet::Abort(s);
        return kStrangerRefused;
    }
    auto link = std::make_shared<Link>();
    link->kind = LinkKind::Reception;
    link->socket = s;
    wirexlinks::Add(static_cast<int>(s), link);
    return static_cast<int>(s);
}

bool NotStopped(void* context) {
    return !static_cast<Link*>(context)->stopRequested.load();
}

// Turns the fault of a read into a result; `begun` tells whether part of a frame had come.
int ReadFailure(Link& link, Fault f, bool begun) {
    if (link.stopRequested.exchange(false)) return kStopped;
    switch (f) {
    case Fault::Timeout:
        return begun ? kGarbage : kNothing;
    case Fault::Closed:
        return link.ended || wirexnet::WasReset(link.socket) ? kReadReset : kSenderClosed;
    default:
        return kReadReset;
    }
}

int ReadOne(Link& link, char* buffer, int* length, int a7) {
    if (link.ended) return kReadReset;
    if (!buffer || !length || *length < 1) return kGarbage;
    if (link.stopRequested.exchange(false)) return kStopped;

    uint8_t head[wirexframe::kHeaderSize];
    int received = 0;
    int64_t deadline = a7 > 0 ? wirexnet::NowMs() + int64_t(a7) * 1000 : -1;
    Fault f = wirexnet::ReceiveAll(link.socket, head, sizeof head, deadline, &received, NotStopped,
                                   &link);
    if (f != Fault::None) return ReadFailure(link, f, received > 0);

    wirexframe::Header header;
    if (!wirexframe::ReadHeader(head, &header)) {
        wirexnet::Discard(link.socket);
        return kGarbage;
    }
    if (header.kind == wirexframe::kEndOfTransmission) return kEndOfTransmission;

    uint8_t payload[wirexframe::kMaxPayload];
    int64_t rest = wirexnet::NowMs() + (a7 > 0 ? int64_t(a7) * 1000 : kFrameRestMs);
    f = wirexnet::ReceiveAll(link.socket, payload, header.length, rest, &received, NotStopped,
                             &link);
    if (f != Fault::None) return ReadFailure(link, f, true);

    int capacity = *length;
    int copied = header.length < capacity ? header.length : capacity;
    std::memcpy(buffer, payload, static_cast<size_t>(copied));
    *length = copied;
    return header.length > capacity ? kRegisterCut : kRegister;
}

std::shared_ptr<Link> ReceptionLink(int handle) {
    std::shared_ptr<Link> link = wirexlinks::Find(handle);
    return link && link->kind == LinkKind::Reception ? link : nullptr;
}

} // namespace

WIREX_API int ServerConnectToEx2(int64_t a3, int a4, int64_t a5, int a6, const char* logPath,
                                 int a7) {
    int r = OpenReception(a3, a4, a5, a6);
    wirextrace::Line(logPath,
                     "ServerConnectToEx2 address=%s port=%d sender=%s wait=%d read=%d -> %d",
                     a3 ? TextOf(a3) : "127.0.0.1", a4, a5 ? TextOf(a5) : "any", a6, a7, r);
    return r;
}

WIREX_API int ServerConnectEx2(int port, const char* logPath, int timeLimitSeconds) {
    int r = OpenReception(0, port, 0, timeLimitSeconds);
    wirextrace::Line(logPath, "ServerConnectEx2 port=%d limit=%d -> %d", port, timeLimitSeconds, r);
    return r;
}

WIREX_API int ReadRegisterEx2(int server, char* buffer, int* length, const char* logPath, int a7,
                              unsigned char flag) {
    std::shared_ptr<Link> link = ReceptionLink(server);
    int r = link ? ReadOne(*link, buffer, length, a7) : kReadReset;
    wirextrace::Line(logPath, "ReadRegisterEx2 server=%d limit=%d flag=%u -> %d length=%d", server,
                     a7, static_cast<unsigned>(flag), r,
                     r == kRegister || r == kRegisterCut ? *length : 0);
    return r;
}

WIREX_API int StopReceiving(int server, const char* logPath) {
    std::shared_ptr<Link> link = ReceptionLink(server);
    int r;
    if (!link) {
        r = -1;
    } else if (link->ended) {
        r = -2;
    } else {
        link->stopRequested = true;
        r = 1;
    }
    wirextrace::Line(logPath, "StopReceiving server=%d -> %d", server, r);
    return r;
}

WIREX_API int ServerCloseEx2(int server, int mode, const char* logPath) {
    std::shared_ptr<Link> link = ReceptionLink(server);
    int r;
    if (!link) {
        r = -1;
    } else if (mode != 0 && mode != 1) {
        r = -2;
    } else if (link->ended) {
        r = 1;
    } else if (mode == 0 && wirexnet::Peek(link->socket) > 0) {
        r = 2;
    } else {
        // The socket value itself stays with the caller, who releases it with closesocket;
        // closing it here as well could close a newer socket that reused the number.
        wirexnet::ShutdownBoth(link->socket);
        link->ended = true;
        r = 1;
    }
    wirextrace::Line(logPath, "ServerCloseEx2 server=%d mode=%d -> %d", server, mode, r);
    return r;
}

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
// How often a wait for the sender looks for a stop request.
constexpr int kSliceMs = 50;

const char* TextOf(int64_t pointer) {
    return reinterpret_cast<const char*>(static_cast<intptr_t>(pointer));
}

// A reception link whose listening socket its caller has closed (the value may since name
// another socket): its sender's connection is closed with it.
bool Abandoned(const Link& link) {
    return link.kind == LinkKind::Reception && !wirexnet::IsListeningOn(link.listener, link.port);
}

// Listens at once and returns the listening socket as the server handle; the sender is waited
// for inside the read, where StopReceiving reaches the wait.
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
    wirexlinks::RemoveStale(Abandoned);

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
    auto link = std::make_shared<Link>();
    link->kind = LinkKind::Reception;
    link->listener = listener;
    link->port = a4;
    link->expectedSender = expected;
    link->senderWaitSeconds = a6;
    wirexlinks::Add(static_cast<int>(listener), link);
    return static_cast<int>(listener);
}

// Takes a sender that is waiting to connect, within `milliseconds` (0: a glance, negative:
// without limit), in slices so that a stop request ends the wait. Senders from another address
// than the expected one are refused with a reset; the wait goes on. Once the link has its
// sender, later ones are refused as they come: one sender per link.
enum class Taken { Sender, Nobody, Stopped, Failed };

Taken TakeSender(Link& link, int milliseconds) {
    const int64_t deadline = milliseconds >= 0 ? wirexnet::NowMs() + milliseconds : -1;
    for (;;) {
        if (link.stopRequested.load()) return Taken::Stopped;
        int slice = kSliceMs;
        if (deadline >= 0) {
            int64_t left = deadline - wirexnet::NowMs();
            if (left < 0) left = 0;
            if (left < slice) slice = static_cast<int>(left);
        }
        wirexnet::Ready ready = wirexnet::WaitReadable(link.listener, slice);
        if (ready == wirexnet::Ready::Error) return Taken::Failed;
        if (ready == wirexnet::Ready::Yes) {
            Fault f = Fault::None;
            wirexnet::Socket s = wirexnet::AcceptWithin(link.listener, 0, &f);
            if (s == wirexnet::kNoSocket) return Taken::Failed;
            if (link.expectedSender != 0 && wirexnet::PeerAddress(s) != link.expectedSender) {
                wirexnet::Abort(s);
                continue;
            }
            link.socket = s;
            return Taken::Sender;
        }
        if (deadline >= 0 && wirexnet::NowMs() >= deadline) return Taken::Nobody;
    }
}

// Refuses the senders that knock while the link has its own.
void RefuseLateSenders(Link& link) {
    while (wirexnet::WaitReadable(link.listener, 0) == wirexnet::Ready::Yes) {
        Fault f = Fault::None;
        wirexnet::Socket s = wirexnet::AcceptWithin(link.listener, 0, &f);
        if (s == wirexnet::kNoSocket) return;
        wirexnet::Abort(s);
    }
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
    if (link.socket == wirexnet::kNoSocket) {
        const int wait = link.senderWaitSeconds > 0 ? link.senderWaitSeconds * 1000 : -1;
        switch (TakeSender(link, wait)) {
        case Taken::Sender:
            break;
        case Taken::Nobody:
            return kNothing;
        case Taken::Stopped:
            link.stopRequested = false;
            return kStopped;
        case Taken::Failed:
            return kReadReset;
        }
    } else {
        RefuseLateSenders(link);
    }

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

WIREX_API int KESTROLAN_CALL ServerConnectToEx2(int64_t a3, int a4, int64_t a5, int a6,
                                                const char* logPath, int a7) {
    int r = OpenReception(a3, a4, a5, a6);
    wirextrace::Line(logPath,
                     "ServerConnectToEx2 address=%s port=%d sender=%s wait=%d read=%d -> %d",
                     a3 ? TextOf(a3) : "127.0.0.1", a4, a5 ? TextOf(a5) : "any", a6, a7, r);
    return r;
}

WIREX_API int KESTROLAN_CALL ServerConnectEx2(int port, const char* logPath, int timeLimitSeconds) {
    int r = OpenReception(0, port, 0, timeLimitSeconds);
    wirextrace::Line(logPath, "ServerConnectEx2 port=%d limit=%d -> %d", port, timeLimitSeconds, r);
    return r;
}

WIREX_API int KESTROLAN_CALL ReadRegisterEx2(int server, char* buffer, int* length,
                                             const char* logPath, int a7, unsigned char flag) {
    std::shared_ptr<Link> link = ReceptionLink(server);
    int r = link ? ReadOne(*link, buffer, length, a7) : kReadReset;
    wirextrace::Line(logPath, "ReadRegisterEx2 server=%d limit=%d flag=%u -> %d length=%d", server,
                     a7, static_cast<unsigned>(flag), r,
                     r == kRegister || r == kRegisterCut ? *length : 0);
    return r;
}

WIREX_API int KESTROLAN_CALL StopReceiving(int server, const char* logPath) {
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

WIREX_API int KESTROLAN_CALL ServerCloseEx2(int server, int mode, const char* logPath) {
    std::shared_ptr<Link> link = ReceptionLink(server);
    int r;
    if (!link) {
        r = -1;
    } else if (mode != 0 && mode != 1) {
        r = -2;
    } else if (link->ended) {
        r = 1;
    } else if (mode == 0 &&
               (link->socket != wirexnet::kNoSocket || TakeSender(*link, 0) == Taken::Sender) &&
               wirexnet::Peek(link->socket) > 0) {
        r = 2; // a sender that is there already counts with what it sent
    } else {
        // The listening socket's value stays with the caller, who releases it with
        // closesocket; closing it here as well could close a newer socket that reused the
        // number. The sender's connection is the link's own and closes with it.
        if (link->socket != wirexnet::kNoSocket) wirexnet::ShutdownBoth(link->socket);
        link->ended = true;
        r = 1;
    }
    wirextrace::Line(logPath, "ServerCloseEx2 server=%d mode=%d -> %d", server, mode, r);
    return r;
}

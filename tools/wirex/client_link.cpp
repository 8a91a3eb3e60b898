// Links toward a scale: connecting, sending one register or image chunk and reading the scale's
// one-byte answer, closing. SendRegisterEx2 also carries the acknowledgement of a reception link.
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

// Results of the connect functions.
constexpr int kConnectTimedOut = 0;
// Failures are 0 or negative because a successful connect returns the socket number itself.
constexpr int kConnectRefused = -1;
constexpr int kConnectBadArgument = -2;
constexpr int kConnectFailed = -3;
constexpr int kConnectLocalAddress = -4;
constexpr int kConnectNoNetwork = -5;

// Results of SendRegisterEx2.
constexpr int kSent = 1;
constexpr int kGarbageAnswer = 0;
constexpr int kRetryAnswer = -1;
constexpr int kRejected = -2;
constexpr int kLinkReset = -3;
constexpr int kLinkClosed = -4;
constexpr int kNoAnswer = -5;
// Covers both a call refused before anything is sent and a scale that answers "bad length".
constexpr int kBadArgument = -6;

constexpr int kDefaultLimitSeconds = 10;

// Zero or a negative limit means the default, not an endless wait: 3 gives 3000 ms, 0 gives 10000
// ms.
int LimitMs(int seconds) {
    return (seconds > 0 ? seconds : kDefaultLimitSeconds) * 1000;
}

// Opens, optionally binds, and connects a socket, then enters it in the link table. A null localIp
// leaves the source address to the system. Until the link is added nothing else knows the socket,
// so each failure after opening it must close it here.
int Connect(const char* localIp, const char* ip, int port, int timeLimitSeconds) {
    if (!wirexnet::Startup()) return kConnectNoNetwork;
    uint32_t address = 0;
    uint32_t local = 0;
    if (!wirexnet::ParseAddress(ip, &address) || port < 1 || port > 65535)
        return kConnectBadArgument;
    if (localIp && !wirexnet::ParseAddress(localIp, &local)) return kConnectBadArgument;
    wirexnet::Socket s = wirexnet::OpenTcp();
    if (s == wirexnet::kNoSocket) return kConnectFailed;
    // Binding has to come before connecting to fix the source address; port 0 leaves the local
    // port to the system.
    if (localIp && wirexnet::Bind(s, local, 0, false) != Fault::None) {
        wirexnet::Close(s);
        return kConnectLocalAddress;
    }
    Fault f = wirexnet::ConnectWithin(s, address, port, LimitMs(timeLimitSeconds));
    if (f != Fault::None) {
        wirexnet::Close(s);
        if (f == Fault::Timeout) return kConnectTimedOut;
        // A reset during the connect counts as a refusal, so callers see one result for a peer
        // that turns them away.
        return f == Fault::Refused || f == Fault::Reset ? kConnectRefused : kConnectFailed;
    }
    auto link = std::make_shared<Link>();
    link->kind = LinkKind::Client;
    link->socket = s;
    // The socket number doubles as the connection handle given to the caller, and the entry stays
    // in the table until it is removed by that number.
    wirexlinks::Add(static_cast<int>(s), link);
    return static_cast<int>(s);
}

// Turns a transport fault into a SendRegisterEx2 result. An end of stream alone does not tell a
// close from a reset, so the socket is asked; faults without a case of their own count as a reset.
int LostLinkResult(wirexnet::Socket s, Fault f) {
    switch (f) {
    case Fault::Closed:
        return wirexnet::WasReset(s) ? kLinkReset : kLinkClosed;
    case Fault::Timeout:
        return kNoAnswer;
    default:
        return kLinkReset;
    }
}

// Each known answer byte has its own result; any other byte, 0x00 for instance, is garbage and
// gives 0.
int AnswerResult(uint8_t answer) {
    switch (answer) {
    case wirexframe::kAccepted:
        return kSent;
    case wirexframe::kRetry:
        return kRetryAnswer;
    case wirexframe::kRejected:
        return kRejected;
    case wirexframe::kBadLength:
        return kBadArgument;
    default:
        return kGarbageAnswer;
    }
}

// A reception link: the bytes go to the sender as they are, and nothing comes back.
int Acknowledge(Link& link, const char* data, int length, int timeLimitSeconds) {
    if (link.ended) return kLinkClosed;
    Fault f = wirexnet::SendAll(link.socket, data, length, LimitMs(timeLimitSeconds));
    return f == Fault::None ? kSent : LostLinkResult(link.socket, f);
}

int SendFrame(Link& link, const char* data, int length, int timeLimitSeconds,
              unsigned char rangeMode) {
    // A link that the scale has closed or reset shows it before anything is sent; bytes left
    // over (the late answer to a frame that timed out) must not pass for this frame's answer.
    int waiting = wirexnet::Peek(link.socket);
    if (waiting > 0) {
        wirexnet::Discard(link.socket);
        // Looks again because a close or reset may lie behind the leftover bytes and show only
        // once they are gone.
        waiting = wirexnet::Peek(link.socket);
    }
    if (waiting == 0) return LostLinkResult(link.socket, Fault::Closed);
    if (waiting == -2) return kLinkReset;

    // Sized for the largest payload. The copy below relies on SendRegisterEx2 having already
    // limited length to 1..kMaxPayload.
    uint8_t frame[wirexframe::kHeaderSize + wirexframe::kMaxPayload];
    // The length goes out high byte first: 130 becomes 0x00 0x82 and 520 becomes 0x02 0x08.
    wirexframe::WriteHeader(frame, wirexframe::kRegister, rangeMode, length);
    std::memcpy(frame + wirexframe::kHeaderSize, data, static_cast<size_t>(length));
    // The same limit is handed to the send and then again to the wait for the answer, so it does
    // not bound the call as a whole.
    int limit = LimitMs(timeLimitSeconds);
    Fault f = wirexnet::SendAll(link.socket, frame, wirexframe::kHeaderSize + length, limit);
    if (f != Fault::None) return LostLinkResult(link.socket, f);

    uint8_t answer = 0;
    f = wirexnet::ReceiveWithin(link.socket, &answer, 1, limit, &link.answerLimitMs);
    if (f != Fault::None) return LostLinkResult(link.socket, f);
    return AnswerResult(answer);
}

} // namespace

WIREX_API int KESTROLAN_CALL ClientConnectEx2(const char* ip, int port, const char* logPath,
                                              int timeLimitSeconds) {
    int r = Connect(nullptr, ip, port, timeLimitSeconds);
    wirextrace::Line(logPath, "ClientConnectEx2 ip=%s port=%d limit=%d -> %d", ip ? ip : "(null)",
                     port, timeLimitSeconds, r);
    return r;
}

WIREX_API int KESTROLAN_CALL ClientConnectFromEx2(const char* localIp, const char* ip, int port,
                                                  const char* logPath, int timeLimitSeconds) {
    int r = localIp ? Connect(localIp, ip, port, timeLimitSeconds) : kConnectBadArgument;
    wirextrace::Line(logPath, "ClientConnectFromEx2 local=%s ip=%s port=%d limit=%d -> %d",
                     localIp ? localIp : "(null)", ip ? ip : "(null)", port, timeLimitSeconds, r);
    return r;
}

WIREX_API int KESTROLAN_CALL ClientCloseEx2(int connection, const char* logPath) {
    std::shared_ptr<Link> link = wirexlinks::Remove(connection);
    int r = -1;
    if (link) {
        wirexnet::Close(link->socket);
        r = 1;
    }
    wirextrace::Line(logPath, "ClientCloseEx2 connection=%d -> %d", connection, r);
    return r;
}

WIREX_API int KESTROLAN_CALL SendRegisterEx2(int connection, const char* data, int length,
                                             const char* logPath, int timeLimitSeconds,
                                             unsigned char rangeMode) {
    int r;
    std::shared_ptr<Link> link = wirexlinks::Find(connection);
    if (!data || length < 1 || length > wirexframe::kMaxPayload) {
        r = kBadArgument;
    } else if (!link) {
        r = kLinkClosed;
    } else if (link->kind == LinkKind::Reception) {
        r = Acknowledge(*link, data, length, timeLimitSeconds);
    } else {
        r = SendFrame(*link, data, length, timeLimitSeconds, rangeMode);
    }
    wirextrace::Line(logPath, "SendRegisterEx2 connection=%d length=%d limit=%d range=%u -> %d",
                     connection, length, timeLimitSeconds, static_cast<unsigned>(rangeMode), r);
    return r;
}

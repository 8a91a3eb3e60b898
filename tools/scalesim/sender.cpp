#include "sender.h"

#include <cstring>

#include "frame.h"
#include "net.h"

namespace scalesim {

using wirexnet::Fault;
using wirexnet::Socket;

namespace {

constexpr int kRetryPauseMs = 20;
constexpr int kAckWaitMs = 10000;
// After its last frame the sender waits this long for the host to close its end.
constexpr int kLingerMs = 10000;

Socket ConnectToHost(const SenderOptions& o, std::string* error) {
    uint32_t address = 0;
    uint32_t local = 0;
    if (!wirexnet::ParseAddress(o.address.c_str(), &address) ||
        (!o.localAddress.empty() && !wirexnet::ParseAddress(o.localAddress.c_str(), &local))) {
        *error = "bad address";
        return wirexnet::kNoSocket;
    }
    int64_t deadline = wirexnet::NowMs() + int64_t(o.waitSeconds) * 1000;
    for (;;) {
        Socket s = wirexnet::OpenTcp();
        if (s == wirexnet::kNoSocket) {
            *error = "no socket";
            return s;
        }
        Fault f = Fault::None;
        if (!o.localAddress.empty()) f = wirexnet::Bind(s, local, 0, false);
        if (f == Fault::None) f = wirexnet::ConnectWithin(s, address, o.port, 1000);
        if (f == Fault::None) return s;
        wirexnet::Close(s);
        if (wirexnet::NowMs() >= deadline) {
            *error = "the host did not take the connection";
            return wirexnet::kNoSocket;
        }
        wirexnet::SleepMs(kRetryPauseMs);
    }
}

// Waits until the host closes its end or `milliseconds` pass, dropping what it sends. False
// when the host reset the link: it did not take everything that was sent. Once our own end is
// shut, a reset can be told from a close only where the socket layer reports it to readers.
bool WaitForHostClose(Socket s, int milliseconds, bool ownEndOpen) {
    int64_t deadline = wirexnet::NowMs() + milliseconds;
    while (wirexnet::NowMs() < deadline) {
        if (wirexnet::WaitReadable(s, 50) != wirexnet::Ready::Yes) continue;
        int n = wirexnet::Peek(s);
        if (n == 0) return !(ownEndOpen && wirexnet::WasReset(s));
        if (n == -2) return false;
        wirexnet::Discard(s);
    }
    return true;
}

} // namespace

int RunSender(const SenderOptions& o, std::string* error) {
    if (!wirexnet::Startup()) {
        *error = "no network";
        return 1;
    }
    Socket s = ConnectToHost(o, error);
    if (s == wirexnet::kNoSocket) return 1;

    uint8_t frame[wirexframe::kHeaderSize + kRegisterSize];
    for (size_t i = 0; i < o.registers.size(); ++i) {
        wirexframe::WriteHeader(frame, wirexframe::kRegister, static_cast<uint8_t>(o.rangeMode),
                                kRegisterSize);
        uint8_t* data = frame + wirexframe::kHeaderSize;
        std::memset(data, '0', kRegisterSize);
        size_t n = o.registers[i].size() < size_t(kRegisterSize) ? o.registers[i].size()
                                                                 : size_t(kRegisterSize);
        std::memcpy(data, o.registers[i].data(), n);
        if (wirexnet::SendAll(s, frame, sizeof frame, kAckWaitMs) != Fault::None) {
            *error = "the link broke at register " + std::to_string(i + 1);
            wirexnet::Close(s);
            return 1;
        }
        if (o.sentCount) o.sentCount->fetch_add(1);
        if (o.ack) {
            uint8_t answer = 0;
            int received = 0;
            Fault f =
                wirexnet::ReceiveAll(s, &answer, 1, wirexnet::NowMs() + kAckWaitMs, &received);
            if (f != Fault::None || answer != wirexframe::kAccepted) {
                *error = "no acknowledgement for register " + std::to_string(i + 1);
                wirexnet::Close(s);
                return 1;
            }
        }
    }
    if (o.end) {
        wirexframe::WriteHeader(frame, wirexframe::kEndOfTransmission, 0, 0);
        wirexnet::SendAll(s, frame, wirexframe::kHeaderSize, kAckWaitMs);
    }
    if (o.garbageFrame) {
        const char junk[] = "JUNK!";
        wirexnet::SendAll(s, junk, 5, kAckWaitMs);
    }
    bool taken = o.pauseSeconds <= 0 || WaitForHostClose(s, o.pauseSeconds * 1000, true);
    if (o.reset) {
        wirexnet::Abort(s);
        return 0;
    }
    // An orderly close: the host reads everything that was sent, then sees the end.
    wirexnet::ShutdownSend(s);
    taken = WaitForHostClose(s, kLingerMs, false) && taken;
    wirexnet::Close(s);
    if (!taken) *error = "the host reset the link";
    return taken ? 0 : 1;
}

} // namespace scalesim

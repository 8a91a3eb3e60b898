// A scale that is switched off, as its sender sees it: an address and port where a connection
// try gets no answer at all (not refused), so that ClientConnectEx2 waits out its time limit.
// A listener whose queue of connections nobody takes is filled up, after which the system drops
// every further connection request to it. Loopback only, in the process that uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net.h"

namespace scalesim {

class UnansweredScale {
  public:
    // `address`: a loopback address ("127.0.0.50"); the port is any free one.
    explicit UnansweredScale(const std::string& address) : address_(address) {
        uint32_t ip = 0;
        if (!wirexnet::Startup() || !wirexnet::ParseAddress(address.c_str(), &ip)) return;
        listener_ = wirexnet::OpenTcp();
        if (listener_ == wirexnet::kNoSocket ||
            wirexnet::Bind(listener_, ip, 0, false) != wirexnet::Fault::None ||
            !wirexnet::Listen(listener_))
            return;
        port_ = wirexnet::LocalPort(listener_);
        // Connections that are never accepted, until a try is no longer answered.
        for (int i = 0; i < kMostFillers; ++i) {
            wirexnet::Socket s = wirexnet::OpenTcp();
            if (s == wirexnet::kNoSocket) return;
            wirexnet::Fault fault = wirexnet::ConnectWithin(s, ip, port_, kFillerMilliseconds);
            if (fault == wirexnet::Fault::Timeout) {
                wirexnet::Close(s);
                unanswered_ = true;
                return;
            }
            if (fault != wirexnet::Fault::None) {
                wirexnet::Close(s);
                return;
            }
            fillers_.push_back(s);
        }
    }
    ~UnansweredScale() {
        for (wirexnet::Socket s : fillers_)
            wirexnet::Close(s);
        if (listener_ != wirexnet::kNoSocket) wirexnet::Close(listener_);
    }
    UnansweredScale(const UnansweredScale&) = delete;
    UnansweredScale& operator=(const UnansweredScale&) = delete;

    // True once a connection try to it went unanswered.
    bool Ready() const { return unanswered_; }
    const std::string& Address() const { return address_; }
    int Port() const { return port_; }

  private:
    static constexpr int kMostFillers = 512;
    static constexpr int kFillerMilliseconds = 300;
    std::string address_;
    wirexnet::Socket listener_ = wirexnet::kNoSocket;
    std::vector<wirexnet::Socket> fillers_;
    int port_ = 0;
    bool unanswered_ = false;
};

} // namespace scalesim

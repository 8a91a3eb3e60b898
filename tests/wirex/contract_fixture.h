// Shared pieces of the stand-in's contract tests: the library bound by name as a host binds
// it, simulated scales inside the test process, journals read back, and free loopback ports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "net.h"
#include "scale_farm.h"
#include "support/simulated_scales.h"
#include "wirex_binding.h"

namespace contract {

inline WirexBinding& Wirex() {
    static WirexBinding binding;
    return binding;
}

// A loopback address of its own for each use, in ranges that other tests leave alone.
inline std::string NextAddress(int block) {
    static std::atomic<int> next{10};
    return "127.0." + std::to_string(block) + "." + std::to_string(next++ % 240 + 10);
}

// A port that nothing listens on right now.
inline int FreePort(const std::string& address) {
    wirexnet::Startup();
    uint32_t a = 0;
    wirexnet::ParseAddress(address.c_str(), &a);
    wirexnet::Socket s = wirexnet::OpenTcp();
    wirexnet::Bind(s, a, 0, true);
    int port = wirexnet::LocalPort(s);
    wirexnet::Close(s);
    return port;
}

// A register as the library puts it on the wire: the text, then '0' up to 130 characters.
inline std::string Register(const std::string& text) {
    std::string r = text.substr(0, 130);
    r.resize(130, '0');
    return r;
}

using support::JournalLine;
using support::ReadJournal;

// One simulated scale on a fresh loopback address with any free ports, given the fault
// options of scalesim's command line.
class OneScale {
  public:
    explicit OneScale(std::vector<std::string> faults = {}) : address_(NextAddress(7)) {
        std::vector<std::string> args = {"--journal-dir", "journals", "--scale", address_ + ":0:0"};
        args.insert(args.end(), faults.begin(), faults.end());
        scales_ = std::make_unique<support::SimulatedScales>(args);
    }
    const std::string& Address() const { return address_; }
    int RxPort() const { return scales_->Endpoint(0).rxPort; }
    int TxPort() const { return scales_->Endpoint(0).txPort; }
    // Stops the scale first, so that every frame it answered is in the journal.
    std::vector<JournalLine> Journal() { return scales_->Journal(0); }
    scalesim::ScaleCounts Counts() const { return scales_->Counts(0); }

  private:
    std::string address_;
    std::unique_ptr<support::SimulatedScales> scales_;
};

class WirexContract : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Wirex().Complete()) << "the library or a function is missing";
    }
    WirexBinding& w = Wirex();
};

} // namespace contract

// Shared pieces of the stand-in's contract tests: the library bound by name as a host binds
// it, simulated scales inside the test process, journals read back, and free loopback ports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net.h"
#include "scale_farm.h"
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

struct JournalLine {
    int port = 0;
    int rangeMode = 0;
    std::string bytes;
};

inline std::vector<JournalLine> ReadJournal(const std::string& path) {
    std::vector<JournalLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        JournalLine line;
        int length = 0;
        std::string hex;
        fields >> line.port >> line.rangeMode >> length >> hex;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            line.bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(length, static_cast<int>(line.bytes.size())) << text;
        lines.push_back(line);
    }
    return lines;
}

// One simulated scale on a fresh loopback address with any free ports, given the fault
// options of scalesim's command line.
class OneScale {
  public:
    explicit OneScale(std::vector<std::string> faults = {}) {
        address_ = NextAddress(7);
        std::vector<std::string> args = {"--journal-dir", "journals", "--scale", address_ + ":0:0"};
        args.insert(args.end(), faults.begin(), faults.end());
        scalesim::FarmOptions options;
        std::string error;
        EXPECT_TRUE(scalesim::ParseFarmOptions(args, &options, &error)) << error;
        farm_ = std::make_unique<scalesim::ScaleFarm>(options);
        EXPECT_TRUE(farm_->Start(&error)) << error;
    }
    const std::string& Address() const { return address_; }
    int RxPort() const { return farm_->Endpoints().at(0).rxPort; }
    int TxPort() const { return farm_->Endpoints().at(0).txPort; }
    // Stops the scale first, so that every frame it answered is in the journal.
    std::vector<JournalLine> Journal() {
        farm_->Stop();
        return ReadJournal(farm_->Endpoints().at(0).journal);
    }
    scalesim::ScaleCounts Counts() const { return farm_->Counts(0); }

  private:
    std::string address_;
    std::unique_ptr<scalesim::ScaleFarm> farm_;
};

class WirexContract : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Wirex().Complete()) << "the library or a function is missing";
    }
    WirexBinding& w = Wirex();
};

} // namespace contract

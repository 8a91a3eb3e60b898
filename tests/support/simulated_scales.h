// Simulated scales inside a test process, started from scalesim's command-line arguments, and
// their journals read back. Link the test with scalesim_core.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scale_farm.h"

namespace support {

// One journal line: an accepted frame, with the port it came on and its range mode.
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

// Any number of scales, as scalesim's arguments give them ("--scale ADDRESS:0:0" takes any
// free ports, fault options follow the scale they belong to).
class SimulatedScales {
  public:
    explicit SimulatedScales(const std::vector<std::string>& args) {
        scalesim::FarmOptions options;
        std::string error;
        EXPECT_TRUE(scalesim::ParseFarmOptions(args, &options, &error)) << error;
        farm_ = std::make_unique<scalesim::ScaleFarm>(options);
        started_ = farm_->Start(&error);
        EXPECT_TRUE(started_) << error;
    }
    bool Started() const { return started_; }
    const scalesim::ScaleEndpoint& Endpoint(size_t scale) const {
        return farm_->Endpoints().at(scale);
    }
    scalesim::ScaleCounts Counts(size_t scale) const { return farm_->Counts(scale); }
    // Stops every scale first, so that every frame they answered is in the journals.
    std::vector<JournalLine> Journal(size_t scale) {
        farm_->Stop();
        return ReadJournal(Endpoint(scale).journal);
    }
    void Stop() { farm_->Stop(); }

  private:
    std::unique_ptr<scalesim::ScaleFarm> farm_;
    bool started_ = false;
};

} // namespace support

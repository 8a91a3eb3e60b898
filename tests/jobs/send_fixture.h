// Scales and registers for send tests, owning the texts the records point to.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "kestrolan.h"

namespace send_test {

struct ScaleSpec {
    int masterAddress;
    std::string ip;
    int txPort = 3001;
    int rxPort = 3000;
    std::string model = "";
    int group = 0;
    std::string logsPath = "wx-log";
};

class Job {
  public:
    void AddScale(const ScaleSpec& spec) {
        specs_.push_back(spec);
        Rebuild();
    }
    void AddRegister(const std::string& text) {
        texts_.push_back(text);
        elements_.clear();
        for (const std::string& t : texts_)
            elements_.push_back(RegisterElement{t.c_str(), 0});
    }
    const ScaleConfig* Scales() const { return scales_.data(); }
    int ScaleCount() const { return static_cast<int>(scales_.size()); }
    const RegisterElement* Registers() const { return elements_.data(); }
    int RegisterCount() const { return static_cast<int>(elements_.size()); }

  private:
    void Rebuild() {
        scales_.clear();
        for (const ScaleSpec& s : specs_) {
            ScaleConfig c{};
            c.MasterAddress = s.masterAddress;
            c.IpAddress = s.ip.c_str();
            c.TxPort = s.txPort;
            c.RxPort = s.rxPort;
            c.Model = s.model.c_str();
            c.Display = "";
            c.Sections = "";
            c.Group = s.group;
            c.LogsPath = s.logsPath.c_str();
            scales_.push_back(c);
        }
    }
    std::deque<ScaleSpec> specs_; // stable addresses for the texts
    std::deque<std::string> texts_;
    std::vector<ScaleConfig> scales_;
    std::vector<RegisterElement> elements_;
};

// What the scale should receive for a slot text: the address, then the text cut to 128
// characters and padded with '0' to 130.
inline std::string ExpectedWire(int masterAddress, const std::string& text) {
    char address[8];
    snprintf(address, sizeof address, "%02d", masterAddress);
    std::string wire = std::string(address) + text.substr(0, 128);
    wire.resize(130, '0');
    return wire;
}

} // namespace send_test

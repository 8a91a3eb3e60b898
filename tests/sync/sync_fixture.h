// Syncs against simulated scales that keep their addresses and ports from one run to the next
// (a scale's ledger is named by them), and the truth a sync is held to: what each scale
// journaled last for each item is the file's current record for it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configured/configured_fixture.h"
#include "encoding/item_register.h"
#include "encoding/items_file.h"
#include "encoding/wire_register.h"
#include "sync/ledger_file.h"
#include "support/simulated_scales.h"

namespace sync_test {

using configured_test::ReadFile;
using configured_test::WriteFile;

// "code,1,price,NAME...,1,3,,0,0,0," lines of an items file, in order.
inline std::string ItemsText(const std::map<int, std::string>& prices) {
    std::string text;
    for (const auto& item : prices)
        text += std::to_string(item.first) + ",1," + item.second + ",ITEM" +
                std::to_string(item.first) + ",1,3,,0,0,0,\r\n";
    return text;
}

// The item code of a journaled AGM register (wire positions 5 to 10).
inline int ItemCodeOf(const std::string& wire) {
    return std::stoi(wire.substr(5, 6));
}

// Scales that come back on the same ports in every run. Run `Start` with one flag per scale
// (true: the scale refuses every connection), then `Stop` to read what each journaled.
class SteadyScales {
  public:
    explicit SteadyScales(size_t count) : ports_(count, {0, 0}) {}

    void Start(const std::vector<bool>& refuse, const std::string& journalDir) {
        std::vector<std::string> args = {"--journal-dir", journalDir};
        for (size_t i = 0; i < ports_.size(); ++i) {
            args.push_back("--scale");
            args.push_back(Address(i) + ":" + std::to_string(ports_[i].first) + ":" +
                           std::to_string(ports_[i].second));
            if (refuse[i]) args.push_back("--refuse");
        }
        farm_.reset(new support::SimulatedScales(args));
        ASSERT_TRUE(farm_->Started());
        for (size_t i = 0; i < ports_.size(); ++i)
            ports_[i] = {farm_->Endpoint(i).rxPort, farm_->Endpoint(i).txPort};
    }
    // Every register each scale accepted in this run.
    std::vector<std::vector<std::string>> Stop() {
        std::vector<std::vector<std::string>> journals;
        for (size_t i = 0; i < ports_.size(); ++i) {
            journals.emplace_back();
            for (const support::JournalLine& line : farm_->Journal(i))
                journals.back().push_back(line.bytes);
        }
        farm_.reset();
        return journals;
    }
    // Registers scale `i` has accepted so far in this run, while it runs.
    int Accepted(size_t i) const { return farm_->Counts(i).accepted; }
    static std::string Address(size_t i) { return "127.0.33." + std::to_string(11 + i); }
    std::string Ini() const {
        std::string ini = "[config]\r\nscales=" + std::to_string(ports_.size()) + "\r\n";
        for (size_t i = 0; i < ports_.size(); ++i)
            ini += configured_test::ScaleSection(static_cast<int>(i) + 1, static_cast<int>(i) + 1,
                                                 Address(i), ports_[i].first, ports_[i].second, 30);
        return ini;
    }
    ScaleConfig Config(size_t i) const {
        static std::vector<std::string> addresses(16);
        addresses[i] = Address(i);
        ScaleConfig scale = {};
        scale.MasterAddress = static_cast<int32_t>(i) + 1;
        scale.IpAddress = addresses[i].c_str();
        scale.RxPort = ports_[i].first;
        scale.TxPort = ports_[i].second;
        scale.Group = 30;
        return scale;
    }

  private:
    std::vector<std::pair<int, int>> ports_;
    std::unique_ptr<support::SimulatedScales> farm_;
};

// The wire registers that scale `scale` must end up holding for the items of `itemsText`:
// item code -> register, built as the send builds them.
inline std::map<int, std::string> ExpectedWire(const std::string& itemsText,
                                               const ScaleConfig& scale) {
    WriteFile("expected.txt", itemsText);
    ItemRecord* records = nullptr;
    ItemTextBlock* blocks = nullptr;
    int32_t count = ReadItemsFile(std::fopen("expected.txt", "rb"), &records, &blocks);
    std::map<int, std::string> expected;
    for (int32_t i = 0; i < count; ++i) {
        RegisterSlot slot = {};
        BuildItemRegister(slot, records[i]);
        char wire[kRegisterTextSize];
        BuildWireRegister(slot, scale, 1252, wire);
        expected[ItemCodeOf(std::string(wire, sizeof wire))] = std::string(wire, sizeof wire);
    }
    ReleaseItemArrays(records, blocks);
    return expected;
}

} // namespace sync_test

// RegistersSend over loopback: the stand-in communication library beside the program and
// simulated scales in this process, speaking real TCP. The scales' journals show what arrived.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrolan.h"
#include "scale_farm.h"
#include "jobs/send_fixture.h"

namespace {

using send_test::ExpectedWire;

struct JournalLine {
    int port;
    int rangeMode;
    std::string data;
};

// A journal line holds the port, the range mode, the byte count and the bytes in hex: "3000 1 3
// 414243" gives port 3000, mode 1 and the data "ABC". A file that cannot be opened gives an empty
// list, the same as an empty journal.
std::vector<JournalLine> ReadJournal(const std::string& path) {
    std::vector<JournalLine> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        JournalLine j{};
        int length = 0;
        std::string hex;
        fields >> j.port >> j.rangeMode >> length >> hex;
        // The bound i + 1 keeps to whole pairs. An odd last digit is dropped here and shows in the
        // length check below.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            j.data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        EXPECT_EQ(static_cast<int>(j.data.size()), length) << line;
        lines.push_back(j);
    }
    return lines;
}

class RegistersSendEndToEnd : public ::testing::Test {
  protected:
    // Starts the scales and fills the job's scale list from where they listen.
    void Start(std::vector<scalesim::ScaleSpec> specs, const std::vector<int>& masters,
               const std::string& model = "") {
        scalesim::FarmOptions options;
        options.scales = std::move(specs);
        options.journalDir = "journals";
        farm_.reset(new scalesim::ScaleFarm(options));
        std::string error;
        ASSERT_TRUE(farm_->Start(&error)) << error;
        // Scales are added in endpoint order, so one index names the same scale in the farm, in
        // job_ and in the tests. masters needs an entry for each spec.
        for (size_t i = 0; i < farm_->Endpoints().size(); ++i) {
            const scalesim::ScaleEndpoint& e = farm_->Endpoints()[i];
            send_test::ScaleSpec s{masters[i], e.address, e.txPort, e.rxPort};
            s.model = model;
            // Groups 40, 41 and 42 differ from scale to scale, so a register carrying another
            // scale's group fails in ExpectJournal.
            s.group = 40 + static_cast<int>(i);
            s.logsPath = "";
            job_.AddScale(s);
        }
    }
    std::string Send() {
        return RegistersSend(job_.Scales(), job_.ScaleCount(), job_.Registers(),
                             job_.RegisterCount(), 0, 0);
    }
    std::vector<JournalLine> Journal(size_t scale) {
        return ReadJournal(farm_->Endpoints()[scale].journal);
    }
    void AddRegisters(int count) {
        for (int i = 0; i < count; ++i) {
            char text[40];
            // Index 0 gives "X4BODY0000", index 1 "AGBODY0001". registers_ keeps the text as
            // handed over, before a group is put in.
            std::snprintf(text, sizeof text, "%sBODY%04d", i % 5 == 0 ? "X4" : "AG", i);
            registers_.push_back(text);
            job_.AddRegister(text);
        }
    }
    // The journal holds exactly these registers of the job, in order.
    void ExpectJournal(size_t scale, const std::vector<int>& which, int rangeMode = 1) {
        std::vector<JournalLine> lines = Journal(scale);
        const ScaleConfig& config = job_.Scales()[scale];
        ASSERT_EQ(lines.size(), which.size()) << config.IpAddress;
        for (size_t i = 0; i < which.size(); ++i) {
            std::string text = registers_[static_cast<size_t>(which[i])];
            // An X4 register is expected with the scale's group over its third and fourth
            // characters: for group 41 "X4BODY0005" becomes "X441DY0005". Other registers are
            // expected unchanged.
            if (text.compare(0, 2, "X4") == 0) {
                char group[4];
                std::snprintf(group, sizeof group, "%02d", config.Group);
                text.replace(2, 2, group);
            }
            EXPECT_EQ(lines[i].data, ExpectedWire(config.MasterAddress, text)) << i;
            EXPECT_EQ(lines[i].rangeMode, rangeMode);
        }
    }
    // All(8, 3) gives 0, 1, 2, 4, 5, 6, 7; the default -1 matches no index.
    static std::vector<int> All(int count, int except = -1) {
        std::vector<int> v;
        for (int i = 0; i < count; ++i)
            if (i != except) v.push_back(i);
        return v;
    }

    std::unique_ptr<scalesim::ScaleFarm> farm_;
    send_test::Job job_;
    std::vector<std::string> registers_;
};

scalesim::ScaleSpec At(const char* address) {
    scalesim::ScaleSpec s;
    s.address = address;
    return s;
}

TEST_F(RegistersSendEndToEnd, ScalesThatListenGetEveryRegisterAndTheRefusingOneIsNamed) {
    scalesim::ScaleSpec refusing = At("127.0.0.52");
    refusing.refuse = true;
    Start({At("127.0.0.51"), refusing, At("127.0.0.53")}, {1, 2, 3});
    AddRegisters(60);
    EXPECT_EQ(Send(), "127.0.0.52");
    // The journals are read once the farm has stopped; its endpoints still give their paths.
    farm_->Stop();
    ExpectJournal(0, All(60));
    ExpectJournal(2, All(60));
    EXPECT_TRUE(Journal(1).empty());
    for (const JournalLine& j : Journal(0))
        EXPECT_EQ(j.port, job_.Scales()[0].RxPort);
}

TEST_F(RegistersSendEndToEnd, LostLinksRetriesAndRejectionsEndAsTheScalesCountThem) {
    scalesim::ScaleSpec closing = At("127.0.0.54");
    closing.closeAfter = 3; // the worker reconnects on TxPort and goes on
    scalesim::ScaleSpec busy = At("127.0.0.55");
    busy.retry[2] = 5;     // five "retry" answers, the sixth call goes through
    busy.reject.insert(4); // register 4 is passed over
    scalesim::ScaleSpec resetting = At("127.0.0.56");
    resetting.resetAfter = 2;
    resetting.refuseReconnect = true; // the reconnection fails: the scale is named
    Start({closing, busy, resetting}, {4, 5, 6}, "500RANGE");
    AddRegisters(8);
    EXPECT_EQ(Send(), "127.0.0.56");
    farm_->Stop();
    // The model "500RANGE" goes with range mode 0 in the journals, the empty model of the test
    // above with 1.
    ExpectJournal(0, All(8), 0);
    std::vector<JournalLine> lines = Journal(0);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].port, i < 3 ? job_.Scales()[0].RxPort : job_.Scales()[0].TxPort) << i;
    // Register 4 in the scale's count is index 3 here. It is missing, while the register that was
    // retried five times appears once.
    ExpectJournal(1, All(8, 3), 0);
    // The link is lost after two registers and not restored, so the other six never arrive.
    ExpectJournal(2, {0, 1}, 0);
}

} // namespace

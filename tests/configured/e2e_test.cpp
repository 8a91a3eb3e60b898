// The configured sends over loopback: the stand-in communication library beside the program,
// two simulated scales in this process, and the INI, items and results files in a fresh folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configured/configured_fixture.h"
#include "kestrolan.h"
#include "support/simulated_scales.h"

namespace {

using configured_test::ReadFile;
using configured_test::ScaleSection;
using configured_test::WriteFile;

// StartScales has to run in the test body: SetUp has made the fresh folder current by then, so the
// relative journals directory falls inside it.
class ConfiguredEndToEnd : public configured_test::InFreshFolder {
  protected:
    // Two scales at 127.0.32.11 and .12, master addresses 1 and 2, and the INI naming them.
    std::string StartScales() {
        // Port 0 leaves the choice of port to the system, which is why the INI below takes its
        // ports from Endpoint.
        scales_.reset(
            new support::SimulatedScales({"--journal-dir", "journals", "--scale", "127.0.32.11:0:0",
                                          "--scale", "127.0.32.12:0:0"}));
        // EXPECT rather than ASSERT: a fatal assertion returns without a value and would not
        // compile in a function that returns a string.
        EXPECT_TRUE(scales_->Started());
        std::string ini = "[config]\r\nscales=2\r\nshowWindow=0\r\n";
        for (size_t i = 0; i < 2; ++i) {
            const scalesim::ScaleEndpoint& e = scales_->Endpoint(i);
            ini += ScaleSection(static_cast<int>(i) + 1, static_cast<int>(i) + 1, e.address,
                                e.rxPort, e.txPort, 30);
        }
        return ini;
    }
    std::vector<std::string> Journaled(size_t scale) {
        std::vector<std::string> out;
        for (const support::JournalLine& line : scales_->Journal(scale))
            out.push_back(line.bytes);
        return out;
    }
    // Null until StartScales has run; Journaled and Counts need it set.
    std::unique_ptr<support::SimulatedScales> scales_;
};

const char kThreeItems[] = "101,1,2.50,PAN,1,3,25/12/2024,0,0,0,\r\n"
                           "102,1,0.99,LECHE,1,3,1.2.25,0,0,0,\r\n"
                           "103,2,10,QUESO,1,3,,0,0,0,\r\n";

TEST_F(ConfiguredEndToEnd, DataSendBringsEveryItemToBothScales) {
    WriteFile("kestrolanScales.ini", StartScales());
    WriteFile("kestrolanItems.txt", kThreeItems);
    EXPECT_STREQ(DataSend(), "OK");
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "OK\r\n");
    for (size_t i = 0; i < 2; ++i) {
        std::vector<std::string> journaled = Journaled(i);
        ASSERT_EQ(journaled.size(), 3u);
        const std::string address = "0" + std::to_string(i + 1);
        // Item 101 becomes 000101, its price 2.50 ends the digits before the name as 250
        // hundredths, PAN is padded with 37 blanks to 40 characters, and 25/12/2024 shrinks to
        // 251224.
        EXPECT_EQ(journaled[0], address + "AGM000101001000025" + "0PAN" + std::string(37, ' ') +
                                    "10003" + std::string(13, '0') + "251224" +
                                    std::string(29, '0') + "0" + std::string(15, '0'));
        // The 26 characters compared are the address, AGM, sixteen digits and a five-letter name.
        // The price 10 of item 103 has no decimals and still becomes 1000 hundredths.
        EXPECT_EQ(journaled[1].substr(0, 26), address + "AGM0001020010000099LECHE");
        EXPECT_EQ(journaled[2].substr(0, 26), address + "AGM0001030020001000QUESO");
    }
}

TEST_F(ConfiguredEndToEnd, DataSend3ReadsThePrefixedFilesAndWritesTheResultsHere) {
    std::filesystem::create_directories("shop");
    WriteFile("shop/kestrolanScales.ini", StartScales());
    WriteFile("shop/kestrolanItems2.txt", "A|7|1|1.00|AGUA||1|3|0|0|0|0|||0||0|0|0|Mineral\r\n");
    // The prefix goes in front of the file name as it stands, so it has to end with the separator.
    const std::string prefix = std::string("shop") + platform::kPathSeparator;
    EXPECT_STREQ(DataSend3(prefix.c_str()), "OK");
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "OK\r\n");
    EXPECT_FALSE(std::filesystem::exists("shop/kestrolanResults.txt"));
    for (size_t i = 0; i < 2; ++i) {
        std::vector<std::string> journaled = Journaled(i);
        ASSERT_EQ(journaled.size(), 2u);
        const std::string address = "0" + std::to_string(i + 1);
        EXPECT_EQ(journaled[0].substr(0, 25), address + "AGA0000070010000100AGUA");
        // After X4 come the group 30 from the INI and the item code 000007. Mineral and its ESC
        // take 8 characters, and 108 blanks fill the text to 116.
        EXPECT_EQ(journaled[1],
                  address + "X430000007" + "01" + "Mineral\x1b" + std::string(108, ' '));
    }
}

TEST_F(ConfiguredEndToEnd, DataSendWithoutAnItemsFileSendsNothing) {
    WriteFile("kestrolanScales.ini", StartScales());
    EXPECT_STREQ(DataSend(), "");
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "\r\n");
    // An empty journal would also fit a scale that was connected to but sent nothing; the count
    // rules that out for the first scale.
    EXPECT_EQ(scales_->Counts(0).connections, 0);
    EXPECT_TRUE(Journaled(0).empty());
    EXPECT_TRUE(Journaled(1).empty());
}

} // namespace

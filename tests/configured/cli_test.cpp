// The configured and items subcommands of the kestrolan host, run as a program of its own against
// simulated scales in this process: what it prints, its exit code and the files it leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "configured/configured_fixture.h"
#include "support/host_command.h"
#include "support/simulated_scales.h"

namespace {

using configured_test::ReadFile;
using configured_test::ScaleSection;
using configured_test::WriteFile;

const std::filesystem::path kProgramFolder = std::filesystem::current_path();

class HostCommands : public configured_test::InFreshFolder {
  protected:
    void SetUp() override {
        InFreshFolder::SetUp();
        scales_.reset(
            new support::SimulatedScales({"--journal-dir", "journals", "--scale", "127.0.33.11:0:0",
                                          "--scale", "127.0.33.12:0:0"}));
        ASSERT_TRUE(scales_->Started());
        ini_ = "[config]\r\nscales=2\r\n";
        for (size_t i = 0; i < 2; ++i) {
            const scalesim::ScaleEndpoint& e = scales_->Endpoint(i);
            ini_ += ScaleSection(static_cast<int>(i) + 1, static_cast<int>(i) + 1, e.address,
                                 e.rxPort, e.txPort, 40);
        }
    }
    // Runs the host from this test's folder; its standard output lands in `output`.
    // With `errorFile`, its standard error lands there.
    int Run(const std::string& arguments, const std::string& errorFile = "") {
        int code = support::RunHost((kProgramFolder / KESTROLAN_CLI).string(), arguments,
                                    "host.out", errorFile);
        output = support::HostOutput();
        return code;
    }
    // The register types each scale journaled, with their addresses ("01AGM", "01X4"...).
    std::vector<std::string> Types(size_t scale) {
        std::vector<std::string> out;
        for (const support::JournalLine& line : scales_->Journal(scale))
            out.push_back(line.bytes.substr(0, line.bytes.compare(2, 2, "X4") == 0 ? 4 : 5));
        return out;
    }
    std::unique_ptr<support::SimulatedScales> scales_;
    std::string ini_;
    std::string output;
};

TEST_F(HostCommands, DatasendPrintsOkAndLeavesTheResultsFile) {
    WriteFile("kestrolanScales.ini", ini_);
    WriteFile("kestrolanItems.txt", "1,1,1.00,A,1,1,,0,0,0,\r\n2,1,1.00,B,1,1,,0,0,0,\r\n");
    EXPECT_EQ(Run("datasend"), 0);
    EXPECT_EQ(output, "OK\n");
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "OK\r\n");
    EXPECT_EQ(Types(0), (std::vector<std::string>{"01AGM", "01AGM"}));
    EXPECT_EQ(Types(1), (std::vector<std::string>{"02AGM", "02AGM"}));
}

TEST_F(HostCommands, Datasend3ReadsBelowThePrefix) {
    std::filesystem::create_directories("shop");
    WriteFile("shop/kestrolanScales.ini", ini_);
    WriteFile("shop/kestrolanItems2.txt", "A|7|1|1.00|AGUA||1|3|0|0|0|0|||0||0|0|0|Mineral\r\n");
    EXPECT_EQ(Run(std::string("datasend3 shop") + platform::kPathSeparator), 0);
    EXPECT_EQ(output, "OK\n");
    EXPECT_EQ(Types(0), (std::vector<std::string>{"01AGA", "01X4"}));
}

TEST_F(HostCommands, DatasendThatSendsNothingPrintsAnEmptyLineAndExitsOne) {
    WriteFile("kestrolanScales.ini", ini_);
    EXPECT_EQ(Run("datasend2", "host.err"), 1);
    EXPECT_EQ(output, "\n");
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "\r\n");
    EXPECT_NE(ReadFile("host.err").find("nothing was sent"), std::string::npos);
}

// A scale without an IpAddress that fails leaves an empty entry, so the result is empty although
// the job ran: the host says so, and not that nothing was sent.
TEST_F(HostCommands, DatasendWhoseOnlyFailedScaleHasNoAddressSaysSo) {
    const scalesim::ScaleEndpoint& e = scales_->Endpoint(0);
    WriteFile("kestrolanScales.ini", "[config]\r\nscales=2\r\n" +
                                         ScaleSection(1, 1, e.address, e.rxPort, e.txPort) +
                                         "[scale02]\r\nMasterAddress=2\r\n");
    WriteFile("kestrolanItems.txt", "1,1,1.00,A,1,1,,0,0,0,\r\n");
    EXPECT_EQ(Run("datasend", "host.err"), 1);
    EXPECT_EQ(output, "\n");
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "\r\n");
    std::string errors = ReadFile("host.err");
    EXPECT_EQ(errors.find("nothing was sent"), std::string::npos) << errors;
    EXPECT_NE(errors.find("without an IpAddress"), std::string::npos) << errors;
    EXPECT_EQ(Types(0), (std::vector<std::string>{"01AGM"}));
}

TEST_F(HostCommands, ItemsAndItems2SendAFileOfAnyName) {
    WriteFile("scales.ini", ini_);
    WriteFile("plu.csv", "1,1,1.00,A,1,1,,0,0,0,\r\n");
    WriteFile("plu2.txt", "B|2|1|1.00|B||1|3|0|0|0|0|||0||0|0|0|Texto\r\n");
    EXPECT_EQ(Run("items --ini scales.ini plu.csv"), 0);
    EXPECT_EQ(output, "OK\n");
    EXPECT_EQ(Run("items2 --ini scales.ini plu2.txt"), 0);
    EXPECT_EQ(output, "OK\n");
    EXPECT_EQ(Types(1), (std::vector<std::string>{"02AGM", "02AGB", "02X4"}));
    EXPECT_FALSE(std::filesystem::exists("kestrolanResults.txt")) << "only configured sends";
}

TEST_F(HostCommands, UsageErrors) {
    EXPECT_EQ(Run("datasend extra"), 2);
    EXPECT_EQ(Run("datasend3"), 2);
    EXPECT_EQ(Run("datasend --screenshot"), 2);
    EXPECT_EQ(Run("items"), 2);
    EXPECT_EQ(Run("items no-such-file.txt"), 2);
    EXPECT_EQ(Run("datasend3 --help"), 0);
    EXPECT_NE(output.find("PREFIX"), std::string::npos);
    WriteFile("blank.txt", "");
    EXPECT_EQ(Run("items2 blank.txt"), 1) << "a file without items sends nothing";
}

} // namespace

// "kestrolan image": scales from an INI file, the image from a file, the report on standard
// output and the exit code, against simulated scales in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/host_command.h"
#include "support/simulated_scales.h"

namespace {

// Runs the command-line program and compares its exit code, its printed report and the bytes that
// the simulated scales journalled. A fixture test calls Start first: it starts the scales, writes
// an INI file with the ports they report, and writes the image. RunCli then runs the program, and
// Output and Received read what the run left behind. Output reads the file name that RunCli passes
// on, so it has to follow the run it is about.
int RunCli(const std::string& arguments) {
    return support::RunHost(KESTROLAN_CLI, arguments, "cli.out");
}

std::string Output() {
    return support::HostOutput("cli.out");
}

// The temporary stream closes when the statement ends, so the content is written out before the
// program runs. Binary mode keeps "\r\n" and the image bytes as given.
void WriteFile(const char* path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Two scales, the second refusing connections when asked; the INI file names both.
class ImageCommand : public ::testing::Test {
  protected:
    void Start(bool refuseSecond) {
        std::vector<std::string> args = {"--journal-dir",   "cli_journals", "--scale",
                                         "127.0.43.31:0:0", "--scale",      "127.0.43.32:0:0"};
        if (refuseSecond) args.push_back("--refuse");
        scales_ = std::make_unique<support::SimulatedScales>(args);
        ASSERT_TRUE(scales_->Started());
        std::string ini = "[config]\r\nscales=2\r\n";
        for (size_t i = 0; i < 2; ++i) {
            const scalesim::ScaleEndpoint& e = scales_->Endpoint(i);
            ini += "[scale0" + std::to_string(i + 1) +
                   "]\r\nMasterAddress=" + std::to_string(i + 4) + "\r\nIpAddress=" + e.address +
                   "\r\nRxPort=" + std::to_string(e.rxPort) +
                   "\r\nTxPort=" + std::to_string(e.txPort) + "\r\n";
        }
        WriteFile("image_cli_scales.ini", ini);
        image_.clear();
        for (int i = 0; i < 600; ++i)
            image_.push_back(static_cast<char>(i % 251));
        WriteFile("image_cli.bin", image_);
    }
    std::string Received(size_t scale) {
        std::string all;
        for (const support::JournalLine& line : scales_->Journal(scale))
            all += line.bytes;
        return all;
    }
    std::unique_ptr<support::SimulatedScales> scales_;
    std::string image_;
};

TEST_F(ImageCommand, PrintsTheReportAndExitsZeroWhenEveryScaleGotTheImage) {
    Start(false);
    EXPECT_EQ(RunCli("image --ini image_cli_scales.ini image_cli.bin"), 0);
    EXPECT_EQ(Output(), "{0}{OK}{600#600#}\n");
    // The second scale has master address 5 (index 1 plus 4). Its 600 bytes go as 520 and 80, so
    // four complete 130-byte blocks start with "05" and the 80-byte tail stays unstamped.
    std::string expected = image_;
    for (size_t block : {0, 130, 260, 390})
        expected.replace(block, 2, "05");
    EXPECT_TRUE(Received(1) == expected);
}

TEST_F(ImageCommand, ExitsOneWhenAScaleFailed) {
    Start(true);
    EXPECT_EQ(RunCli("image --ini image_cli_scales.ini --show-window 0 --close-time 0 "
                     "image_cli.bin"),
              1);
    EXPECT_EQ(Output(), "{-1}{127.0.43.32}{600#0#}\n");
    EXPECT_EQ(Received(0).size(), 600u);
}

// Wrong arguments and a missing image file end with 2, distinct from the 1 of a failed scale.
TEST(ImageCommandUsage, HelpAndBadArguments) {
    EXPECT_EQ(RunCli("--help"), 0);
    EXPECT_NE(Output().find("image"), std::string::npos);
    EXPECT_EQ(RunCli("image --help"), 0);
    EXPECT_NE(Output().find("IMAGE_FILE"), std::string::npos);
    EXPECT_EQ(RunCli("image"), 2);
    EXPECT_EQ(RunCli("image no-such-image.bin"), 2);
    EXPECT_EQ(RunCli("image --close-time x image_cli.bin"), 2);
    EXPECT_EQ(RunCli("image a.bin b.bin"), 2);
}

} // namespace

// "kestrolan registers": scales from an INI file, registers from a text file, the result text on
// standard output and the exit code, against simulated scales in this process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "scale_farm.h"
#include "support/host_command.h"

namespace {

// Binary mode keeps the line ends as the tests give them, so the host reads the same mix of "\r\n"
// and "\n" on every platform.
void WriteFile(const char* path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Returns the host's exit code and leaves its standard output in cli.out. Output() reads that same
// file, so call it after the run it belongs to and before the next one.
int RunCli(const std::string& arguments) {
    return support::RunHost(KESTROLAN_CLI, arguments, "cli.out");
}

std::string Output() {
    return support::HostOutput("cli.out");
}

class RegistersCommand : public ::testing::Test {
  protected:
    // Brings the farm up first, because the INI file needs the address and ports that the
    // endpoints report once it runs. With refuseSecond the second scale turns connections away
    // while the first works normally.
    void Start(bool refuseSecond) {
        scalesim::FarmOptions options;
        options.journalDir = "cli_journals";
        for (const char* address : {"127.0.0.61", "127.0.0.62"}) {
            scalesim::ScaleSpec s;
            s.address = address;
            options.scales.push_back(s);
        }
        options.scales[1].refuse = refuseSecond;
        farm_.reset(new scalesim::ScaleFarm(options));
        std::string error;
        ASSERT_TRUE(farm_->Start(&error)) << error;
        std::string ini = "[config]\r\nscales=2\r\n";
        for (size_t i = 0; i < 2; ++i) {
            const scalesim::ScaleEndpoint& e = farm_->Endpoints()[i];
            // i = 0 gives section [scale01] with MasterAddress 8, i = 1 gives [scale02] with 9.
            // The "0" in the name is literal, so this numbering holds for up to nine scales.
            ini += "[scale0" + std::to_string(i + 1) +
                   "]\r\nMasterAddress=" + std::to_string(i + 8) + "\r\nIpAddress=" + e.address +
                   "\r\nRxPort=" + std::to_string(e.rxPort) +
                   "\r\nTxPort=" + std::to_string(e.txPort) + "\r\nGroup=31\r\n";
        }
        WriteFile("jobs_cli_scales.ini", ini);
        // Mixes both line ends and a blank line: the three registers expected in the journals show
        // that the blank one is skipped.
        WriteFile("jobs_cli_registers.txt", "AGM0001\r\nX4ab34\r\n\r\nL2hello\n");
    }
    // Register bodies the first scale journaled, as text.
    std::vector<std::string> Journaled(size_t scale) {
        std::vector<std::string> out;
        std::ifstream in(farm_->Endpoints()[scale].journal);
        std::string port, range, length, hex;
        // A journal line is four fields split by white space; only the hex one, two digits per
        // byte, is decoded.
        while (in >> port >> range >> length >> hex) {
            std::string data;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            // Drops the '0' padding behind the body. A register that itself ends in '0' would lose
            // that digit too, so the test registers end in something else. A body of zeros alone
            // gives npos + 1 = 0 and so an empty string.
            out.push_back(data.substr(0, data.find_last_not_of('0') + 1));
        }
        return out;
    }
    std::unique_ptr<scalesim::ScaleFarm> farm_;
};

TEST_F(RegistersCommand, PrintsOkAndExitsZeroWhenEveryScaleGotTheRegisters) {
    Start(false);
    EXPECT_EQ(RunCli("registers --ini jobs_cli_scales.ini jobs_cli_registers.txt"), 0);
    EXPECT_EQ(Output(), "OK\n");
    // The journals are read after the farm has stopped; its endpoints still give their paths then.
    farm_->Stop();
    // Each body starts with the scale's two-digit address. Group=31 replaces the two characters
    // after "X4", so "X4ab34" arrives as "X43134", while the "L2" text stays as written.
    EXPECT_EQ(Journaled(0), (std::vector<std::string>{"08AGM0001", "08X43134", "08L2hello"}));
    EXPECT_EQ(Journaled(1), (std::vector<std::string>{"09AGM0001", "09X43134", "09L2hello"}));
}

TEST_F(RegistersCommand, PrintsTheFailedScaleAndExitsOne) {
    Start(true);
    EXPECT_EQ(RunCli("registers --ini jobs_cli_scales.ini --show-window 0 --close-time 0 "
                     "jobs_cli_registers.txt"),
              1);
    EXPECT_EQ(Output(), "127.0.0.62\n");
    farm_->Stop();
    // The refusing scale does not hold back the other one, which still gets its three registers.
    EXPECT_EQ(Journaled(0).size(), 3u);
}

// "--log" sends through RegistersSend2: the log of each scale lands under Logs/SendTest and its
// statistics under tmp, in the folder the host runs in.
TEST_F(RegistersCommand, LogOptionWritesTheSendLogs) {
    std::filesystem::create_directories(std::filesystem::path("Logs") / "SendTest");
    std::filesystem::create_directories("tmp");
    Start(false);
    EXPECT_EQ(RunCli("registers --log --ini jobs_cli_scales.ini jobs_cli_registers.txt"), 0);
    EXPECT_EQ(Output(), "OK\n");
    farm_->Stop();
    int logs = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path("Logs") / "SendTest")) {
        std::string name = entry.path().filename().string();
        // Looks for the part of the name made of the two-digit address and the IP address. The
        // count below must be exactly 2, so logs left by an earlier run would break it; hence the
        // removal at the end.
        if (name.find("_08_127.0.0.61.txt") != std::string::npos ||
            name.find("_09_127.0.0.62.txt") != std::string::npos)
            ++logs;
    }
    EXPECT_EQ(logs, 2);
    std::string line;
    {
        // The inner block closes the stream before tmp is removed, since Windows does not delete a
        // file that is open.
        std::ifstream statistics(std::filesystem::path("tmp") / "fich.08", std::ios::binary);
        std::getline(statistics, line);
    }
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("0;3;", 0), 0u) << line;
    std::filesystem::remove_all("Logs");
    std::filesystem::remove_all("tmp");
}

// Needs no simulated scales. Bad usage exits with 2, apart from the 1 that a failed scale gives,
// so a caller can tell the two: here a missing file argument, a window value that is no number, a
// file that does not exist and an unknown command.
TEST(RegistersCommandUsage, HelpAndBadArguments) {
    EXPECT_EQ(RunCli("--help"), 0);
    EXPECT_NE(Output().find("registers"), std::string::npos);
    EXPECT_EQ(RunCli("registers --help"), 0);
    EXPECT_NE(Output().find("--close-time"), std::string::npos);
    EXPECT_EQ(RunCli("registers"), 2);
    EXPECT_EQ(RunCli("registers --show-window x file.txt"), 2);
    EXPECT_EQ(RunCli("registers no-such-file.txt"), 2);
    EXPECT_EQ(RunCli("no-such-command"), 2);
}

} // namespace

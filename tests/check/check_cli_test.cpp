// The check, status, decode and --dry-run commands of the kestrolan host, run as a program of its
// own against simulated scales in this process.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configured/configured_fixture.h"
#include "support/host_command.h"
#include "support/simulated_scales.h"

namespace {

using configured_test::ReadFile;
using configured_test::ScaleSection;
using configured_test::WriteFile;

// Read before any test runs, so it still names the folder of the program and the samples once a
// fixture works in a folder of its own.
const std::filesystem::path kProgramFolder = std::filesystem::current_path();

// Tests name their files relative to the fresh folder. Run returns the host's exit code and
// replaces output with what that run printed, so check output before the next Run.
class CheckCommands : public configured_test::InFreshFolder {
  protected:
    int Run(const std::string& arguments) {
        int code = support::RunHost((kProgramFolder / KESTROLAN_CLI).string(), arguments);
        output = support::HostOutput();
        return code;
    }
    void CopySample(const char* name) { std::filesystem::copy_file(kProgramFolder / name, name); }
    std::string output;
};

// The register lines of a dry run or of a decoded journal, one list per scale or journal (the
// lines that follow each "scale ..." or "journal ..." heading).
std::vector<std::vector<std::string>> RegisterLines(const std::string& text) {
    // A heading opens a group even when no register line follows, so a group's position matches
    // its scale or journal. Port lines ahead of the first heading are dropped, as there is no
    // group to hold them.
    std::vector<std::vector<std::string>> groups;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("scale ", 0) == 0 || line.rfind("journal ", 0) == 0)
            groups.emplace_back();
        else if (line.rfind("  port ", 0) == 0 && !groups.empty())
            groups.back().push_back(line);
    }
    return groups;
}

TEST_F(CheckCommands, ExitCodesFollowTheWorstFinding) {
    CopySample("kestrolanScales.ini");
    CopySample("kestrolanItems.txt");
    CopySample("kestrolanItems2.txt");
    EXPECT_EQ(Run("check"), 0) << output;
    EXPECT_EQ(Run("check --extended"), 0) << output;

    // The description has 39 bytes against a limit of 20, which is a warning and so exit code 1.
    // The message counts lines from 1 and items from 0.
    WriteFile("warn.txt", "7,1,1.00,A DESCRIPTION OF MORE THAN TWENTY BYTES,1,1,,0,0,0,\r\n");
    EXPECT_EQ(Run("check --items warn.txt"), 1) << output;
    EXPECT_NE(output.find("warn.txt: line 1, item 0 (code 7): warning: description"),
              std::string::npos)
        << output;

    // Six digits are sent, so 1234567 goes as 123456, the code of the next line. That is why the
    // second line, sound by itself, has an error too.
    WriteFile("bad.txt", "1234567,1,1.00,A,1,1,,0,0,0,\r\n123456,1,1.00,B,1,1,,0,0,0,\r\n");
    EXPECT_EQ(Run("check --items bad.txt --json"), 2) << output;
    nlohmann::json doc = nlohmann::json::parse(output);
    ASSERT_EQ(doc["findings"].size(), 2u) << output;
    EXPECT_EQ(doc["findings"][0]["line"], 1);
    EXPECT_EQ(doc["findings"][0]["file"], "bad.txt");
    EXPECT_EQ(doc["findings"][1]["line"], 2); // 123456 is overwritten by the cut 1234567
    EXPECT_EQ(doc["errors"], 2);
}

TEST_F(CheckCommands, CheckReadsTheFilesBelowThePrefix) {
    std::filesystem::create_directory("data");
    // Two scales are announced and only the first has a section, so the single finding names
    // scale02.
    WriteFile("data/kestrolanScales.ini",
              "[config]\r\nscales=2\r\n" + ScaleSection(1, 1, "127.0.0.1", 3000, 3001));
    WriteFile("data/kestrolanItems2.txt", "M|1|1|1.00|A||0|0|0|0|0|0|||0||0|0|0|\r\n");
    EXPECT_EQ(Run("check --prefix data/ --json"), 2) << output;
    nlohmann::json doc = nlohmann::json::parse(output);
    ASSERT_EQ(doc["findings"].size(), 1u) << output;
    EXPECT_EQ(doc["findings"][0]["field"], "scale02");
}

TEST_F(CheckCommands, StatusNamesWhoAnsweredAndTheCodesOfTheOthers) {
    // Port 0 lets the system choose, so the INI can be written only once the scales have started
    // and Endpoint knows the real ports.
    support::SimulatedScales scales({"--journal-dir", "journals", "--scale", "127.0.34.11:0:0",
                                     "--scale", "127.0.34.12:0:0", "--refuse"});
    ASSERT_TRUE(scales.Started());
    std::string ini = "[config]\r\nscales=3\r\n";
    for (int i = 0; i < 2; ++i)
        ini += ScaleSection(i + 1, i + 1, scales.Endpoint(size_t(i)).address,
                            scales.Endpoint(size_t(i)).rxPort, scales.Endpoint(size_t(i)).txPort);
    // Nothing listens on this address and port.
    ini += ScaleSection(3, 3, "127.0.34.13", scales.Endpoint(0).rxPort, 1);
    WriteFile("kestrolanScales.ini", ini);

    // One silent scale is enough for exit code 1. The test has two, one that refuses and one
    // address without a listener, and asks only that their codes are not positive.
    EXPECT_EQ(Run("status --json"), 1) << output;
    nlohmann::json doc = nlohmann::json::parse(output);
    ASSERT_EQ(doc["scales"].size(), 3u) << output;
    EXPECT_TRUE(doc["scales"][0]["answered"]);
    EXPECT_TRUE(doc["scales"][0]["code"].is_null());
    EXPECT_FALSE(doc["scales"][1]["answered"]);
    EXPECT_LE(doc["scales"][1]["code"].get<int>(), 0);
    EXPECT_FALSE(doc["scales"][2]["answered"]);
    EXPECT_LE(doc["scales"][2]["code"].get<int>(), 0);
    EXPECT_EQ(doc["answered"], 1);

    EXPECT_EQ(Run("status"), 1);
    EXPECT_NE(output.find("1 of 3 scale(s) answered"), std::string::npos) << output;
    // Status sends nothing.
    EXPECT_EQ(scales.Journal(0).size(), 0u);
}

TEST_F(CheckCommands, DryRunShowsWhatTheScalesThenJournal) {
    support::SimulatedScales scales(
        {"--journal-dir", "journals", "--scale", "127.0.35.11:0:0", "--scale", "127.0.35.12:0:0"});
    ASSERT_TRUE(scales.Started());
    std::string ini = "[config]\r\nscales=2\r\n";
    // Addresses 7 and 8 and groups 12 and 13 differ from the section numbers 1 and 2, so mixing
    // them up would show in the registers.
    for (int i = 0; i < 2; ++i)
        ini += ScaleSection(i + 1, i + 7, scales.Endpoint(size_t(i)).address,
                            scales.Endpoint(size_t(i)).rxPort, scales.Endpoint(size_t(i)).txPort,
                            12 + i);
    WriteFile("kestrolanScales.ini", ini);
    CopySample("kestrolanItems2.txt");

    ASSERT_EQ(Run("datasend2 --dry-run"), 0) << output;
    std::vector<std::vector<std::string>> planned = RegisterLines(output);
    // The dry run must leave no results file and open no connection, which is checked before the
    // real send does both.
    EXPECT_FALSE(std::filesystem::exists("kestrolanResults.txt"));
    EXPECT_EQ(scales.Counts(0).accepted, 0);

    ASSERT_EQ(Run("datasend2"), 0) << output;
    // The scales stop before their journals are decoded, so nothing is still being written to
    // them.
    scales.Stop();
    // The journals are given in the order of the scales in the INI, because the groups are
    // compared by position.
    ASSERT_EQ(
        Run("decode --extended " + scales.Endpoint(0).journal + " " + scales.Endpoint(1).journal),
        0);
    std::vector<std::vector<std::string>> journaled = RegisterLines(output);
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0].size(), 7u); // three items and four text registers
    // Compares the full text of each register line, so a difference in port, address, group or
    // order fails.
    EXPECT_EQ(planned, journaled);
    // The second scale's second register is the first text of the first item, and it must carry
    // that scale's address 8 and group 13.
    EXPECT_NE(planned[1][1].find(" 08 X4 group=13 itemCode=002001 piece=01"), std::string::npos)
        << planned[1][1];
}

} // namespace

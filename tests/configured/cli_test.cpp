// The configured and items subcommands of the kestrolan host, run as a program of its own against
// simulated scales in this process: what it prints, its exit code and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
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

// Fixed before the tests start, since the host program is found from here while each test works in
// another folder.
const std::filesystem::path kProgramFolder = std::filesystem::current_path();

// Runs the host against two simulated scales, at addresses 1 and 2, that live for one whole test.
// Their journals therefore add up over all the runs of a test, and a check of Types covers
// everything sent so far.
class HostCommands : public configured_test::InFreshFolder {
  protected:
    void SetUp() override {
        // The base class goes first: the journals folder is a relative name and must land in this
        // test's fresh folder.
        InFreshFolder::SetUp();
        scales_.reset(
            new support::SimulatedScales({"--journal-dir", "journals", "--scale", "127.0.33.11:0:0",
                                          "--scale", "127.0.33.12:0:0"}));
        // A fatal failure here keeps the test body from running, so no test has to check for
        // itself that the scales are up.
        ASSERT_TRUE(scales_->Started());
        // The text is only kept, not written: tests choose the file's name and folder, or run
        // without one. It is built after the start because the scales were given port 0 and the
        // real ports come from Endpoint.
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
        // The output file is named only because the error file follows it in the argument list;
        // HostOutput then reads what the run printed.
        int code = support::RunHost((kProgramFolder / KESTROLAN_CLI).string(), arguments,
                                    "host.out", errorFile);
        output = support::HostOutput();
        return code;
    }
    // The register types each scale journaled, with their addresses ("01AGM", "01X4"...).
    std::vector<std::string> Types(size_t scale) {
        std::vector<std::string> out;
        // The first two bytes are the address. A text register is cut after X4, so 01X4 and four
        // bytes, since what follows belongs to the single text; other registers keep five, such as
        // 01AGM.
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
    // The results file ends its line with CR and LF, while the console output ends with a plain
    // line feed.
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "OK\r\n");
    // Each scale gets both items, with its own address in front.
    EXPECT_EQ(Types(0), (std::vector<std::string>{"01AGM", "01AGM"}));
    EXPECT_EQ(Types(1), (std::vector<std::string>{"02AGM", "02AGM"}));
}

TEST_F(HostCommands, Datasend3ReadsBelowThePrefix) {
    std::filesystem::create_directories("shop");
    WriteFile("shop/kestrolanScales.ini", ini_);
    WriteFile("shop/kestrolanItems2.txt", "A|7|1|1.00|AGUA||1|3|0|0|0|0|||0||0|0|0|Mineral\r\n");
    // The prefix goes in front of the file names, so it has to bring its own separator.
    EXPECT_EQ(Run(std::string("datasend3 shop") + platform::kPathSeparator), 0);
    EXPECT_EQ(output, "OK\n");
    // The last letter of AGA is the item's first field, and the text Mineral fits in one text
    // register.
    EXPECT_EQ(Types(0), (std::vector<std::string>{"01AGA", "01X4"}));
}

TEST_F(HostCommands, DatasendThatSendsNothingPrintsAnEmptyLineAndExitsOne) {
    WriteFile("kestrolanScales.ini", ini_);
    // There is no items file, so nothing goes out. The results file is written all the same, with
    // an empty line.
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
    // The scale without an address does not hold up the other one, which still receives its item.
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
    // The journal holds both runs: AGM from items, then AGB and its text register from items2.
    EXPECT_EQ(Types(1), (std::vector<std::string>{"02AGM", "02AGB", "02X4"}));
    EXPECT_FALSE(std::filesystem::exists("kestrolanResults.txt")) << "only configured sends";
}

TEST_F(HostCommands, UsageErrors) {
    EXPECT_EQ(Run("datasend extra"), 2);
    EXPECT_EQ(Run("datasend3"), 2);
    EXPECT_EQ(Run("datasend --screenshot"), 2);
    EXPECT_EQ(Run("items"), 2);
    // An input file that is not there counts as a usage error, exit code 2, whereas the empty file
    // below is read and gives 1.
    EXPECT_EQ(Run("items no-such-file.txt"), 2);
    EXPECT_EQ(Run("datasend3 --help"), 0);
    EXPECT_NE(output.find("PREFIX"), std::string::npos);
    WriteFile("blank.txt", "");
    EXPECT_EQ(Run("items2 blank.txt"), 1) << "a file without items sends nothing";
}

// A command that would send to no scale, or read nothing, says so and never exits 0 with OK.
TEST_F(HostCommands, NothingDoneIsNeverOk) {
    WriteFile("regs.txt", "AGM000001001000010000A\r\n");
    WriteFile("plu.csv", "1,1,1.00,A,1,1,,0,0,0,\r\n");
    WriteFile("image.bin", std::string(130, 'x'));
    WriteFile("none.ini", "[config]\r\nscales=0\r\n");
    // A folder with a file's name exists but cannot be read as a file, which is another way to
    // fail than a missing name, and must be reported just as plainly.
    std::filesystem::create_directories("folder.ini");
    std::filesystem::create_directories("folder.txt");
    // The length is given because the text begins with a zero byte. The literal has 13 characters,
    // and 14 takes in its closing zero as well; that zero stands after the line feed and makes the
    // second of the two lines the decode case expects.
    WriteFile("binary.journal", std::string("\x00\x01\xff\xfe garbage\n", 14));
    WriteFile("text.journal", "not a journal\r\nat all\r\n");
    struct Case {
        const char* command;
        int exit;
        const char* says; // on standard error
    } cases[] = {
        {"registers --ini missing.ini regs.txt", 1, "no scales in missing.ini"},
        {"registers --ini folder.ini regs.txt", 1, "no scales in folder.ini"},
        {"registers --ini none.ini regs.txt", 1, "no scales in none.ini"},
        {"registers --ini none.ini --dry-run regs.txt", 1, "no scales in none.ini"},
        {"items --ini missing.ini plu.csv", 1, "no scales in missing.ini"},
        {"items --ini folder.ini plu.csv", 1, "no scales in folder.ini"},
        {"items2 --ini none.ini plu.csv", 1, "no scales in none.ini"},
        {"image --ini missing.ini image.bin", 1, "no scales in missing.ini"},
        {"image --ini folder.ini image.bin", 1, "no scales in folder.ini"},
        {"image --ini none.ini image.bin", 1, "no scales in none.ini"},
        {"registers --ini scales.ini folder.txt", 2, "cannot read folder.txt"},
        {"items --ini scales.ini folder.txt", 2, "cannot read folder.txt"},
        {"decode folder.txt", 2, "cannot read folder.txt"},
        {"decode binary.journal", 1, "binary.journal: 2 line(s) are no journal lines"},
        {"decode text.journal", 1, "text.journal: 2 line(s) are no journal lines"},
    };
    // Some cases need an INI that works, so that the unreadable input file is the only thing left
    // to complain about.
    WriteFile("scales.ini", ini_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Run(c.command, "host.err"), c.exit);
        EXPECT_EQ(output.find("OK"), std::string::npos) << output;
        EXPECT_NE(ReadFile("host.err").find(c.says), std::string::npos) << ReadFile("host.err");
    }
    // Checked once after all the cases, as the journals would show a register from any of them.
    EXPECT_TRUE(Types(0).empty());
    EXPECT_TRUE(Types(1).empty());
}

// A prefix that makes the INI's path longer than the library reads: the dry run and the send
// refuse it alike, naming the path, before anything runs.
TEST_F(HostCommands, APathOverTheLimitIsRefusedByTheDryRunAsByTheSend) {
    std::string prefix;
    // Each round adds 40 characters, so eight rounds make exactly 320. Single folder names stay at
    // 39, and only the whole path is too long.
    while (prefix.size() < 320)
        prefix += std::string(39, 'p') + "/";
    prefix.resize(320);
    prefix += "/"; // 321 characters, a folder that holds both files where the system allows it
    // Some systems cannot create a folder this deep. The error is dropped because the refusal must
    // be the same whether or not the folder exists.
    std::error_code ignored;
    std::filesystem::create_directories(prefix, ignored);
    WriteFile(prefix + "./kestrolanScales.ini", ini_);
    WriteFile(prefix + "./kestrolanItems2.txt", "A|7|1|1.00|AGUA||1|3|0|0|0|0|||0||0|0|0|x\r\n");
    // The path as the message must name it, with a dot and a separator between prefix and file
    // name: 321 + 2 + 19 makes 342 characters, over the limit of 254.
    const std::string path = prefix + "." + platform::kPathSeparator + "kestrolanScales.ini";
    for (const char* command : {"sync", "datasend3"}) {
        SCOPED_TRACE(command);
        const bool sync = std::string(command) == "sync";
        // The sync command takes the prefix as an option, datasend3 as a plain argument.
        const std::string target = sync ? " --prefix " + prefix : " " + prefix;
        EXPECT_EQ(Run(std::string(command) + " --dry-run" + target, "dry.err"), 2);
        EXPECT_EQ(output, "");
        EXPECT_EQ(Run(std::string(command) + target, "send.err"), 2);
        EXPECT_EQ(output, "");
        const std::string said = ReadFile("send.err");
        // The dry run and the send must fail with the very same text, so a dry run foretells what
        // the send would say.
        EXPECT_EQ(ReadFile("dry.err"), said);
        EXPECT_NE(said.find(path + " is longer than 254 characters"), std::string::npos) << said;
    }
    EXPECT_TRUE(Types(0).empty());
}

// Every command says a usage error the same way, and takes the job options with their ranges.
TEST_F(HostCommands, UsageErrorsHaveOneWording) {
    WriteFile("scales.ini", ini_);
    WriteFile("plu.csv", "1,1,1.00,A,1,1,,0,0,0,\r\n");
    // One case for each way to go wrong: an unknown option, a missing value, a number out of
    // range, a missing argument and an unknown command. Workers may be 0, so that case needs -1,
    // while 0 is already out of range for the port and the seconds.
    struct Case {
        const char* command;
        const char* message;
    } cases[] = {
        {"datasend --bogus", "kestrolan: datasend: unknown option --bogus (try kestrolan datasend "
                             "--help)\n"},
        {"sync --bogus", "kestrolan: sync: unknown option --bogus (try kestrolan sync --help)\n"},
        {"check --bogus",
         "kestrolan: check: unknown option --bogus (try kestrolan check --help)\n"},
        {"status --ini", "kestrolan: status: --ini needs a value (FILE) (try kestrolan status "
                         "--help)\n"},
        {"receive --port 0", "kestrolan: receive: --port: 0 is not a whole number from 1 to 65535 "
                             "(try kestrolan receive --help)\n"},
        {"items --connect-seconds 0 --ini scales.ini plu.csv",
         "kestrolan: items: --connect-seconds: 0 is not a whole number from 1 to 60 (try "
         "kestrolan items --help)\n"},
        {"sync --max-workers -1", "kestrolan: sync: --max-workers: -1 is not a whole number from "
                                  "0 to 100000 (try kestrolan sync --help)\n"},
        {"datasend3", "kestrolan: datasend3: no PREFIX given (try kestrolan datasend3 --help)\n"},
        {"nonsense", "kestrolan: unknown command nonsense (try kestrolan --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Run(c.command, "host.err"), 2);
        std::string said = ReadFile("host.err");
        said.erase(std::remove(said.begin(), said.end(), '\r'), said.end()); // Windows' text mode
        EXPECT_EQ(said, c.message);
    }
    // In range, the options reach the job and the send goes as before.
    EXPECT_EQ(Run("items --connect-seconds 2 --connect-tries 1 --answer-seconds 3 --max-workers 1 "
                  "--ini scales.ini plu.csv"),
              0);
    EXPECT_EQ(output, "OK\n");
    // Both scales answer, hence exit code 0. Status adds nothing to the journals, so the check
    // below still finds the one register of the items run.
    EXPECT_EQ(Run("status --connect-seconds 1 --ini scales.ini"), 0) << output;
    EXPECT_EQ(Types(0), (std::vector<std::string>{"01AGM"})) << "no usage error sent anything";
}

// Each command's help lists exactly the options it takes: an option the help names is never
// refused as unknown.
TEST_F(HostCommands, HelpListsEveryOptionTheCommandTakes) {
    for (const char* command :
         {"registers", "registers2", "receive", "datasend", "datasend2", "datasend3", "items",
          "items2", "image", "sync", "check", "status", "decode"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(Run(std::string(command) + " --help"), 0);
        const std::string help = output;
        std::vector<std::string> options;
        // An option is a help line that starts with two spaces and two dashes. The match begins at
        // the line break, so the name starts 3 further on and runs to the next space or line end:
        // a line with --ini FILE yields --ini.
        for (size_t at = help.find("\n  --"); at != std::string::npos;
             at = help.find("\n  --", at + 1))
            options.push_back(help.substr(at + 3, help.find_first_of(" \n", at + 3) - at - 3));
        // Without this, a change in the help's layout would leave the list empty and the loop
        // below would pass having tried nothing.
        EXPECT_FALSE(options.empty()) << help;
        for (const std::string& option : options) {
            // The option is given alone, so the run may well fail for a missing value or argument.
            // The exit code is ignored, and only the complaint about an unknown option counts.
            Run(std::string(command) + " " + option, "host.err");
            EXPECT_EQ(ReadFile("host.err").find("unknown option"), std::string::npos)
                << option << ": " << ReadFile("host.err");
        }
    }
}

} // namespace

// What every send command of the kestrolan host adds around its job: --report FILE, the
// progress lines on standard error when it is not a terminal, --quiet, and Ctrl-C, against
// simulated scales in this process. Standard output stays the result text alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "configured/configured_fixture.h"
#include "support/host_command.h"
#include "support/simulated_scales.h"

namespace {

using configured_test::ReadFile;
using configured_test::ScaleSection;
using configured_test::WriteFile;
using nlohmann::json;

const std::filesystem::path kProgramFolder = std::filesystem::current_path();

// Registers to send: "L1LINE0000", "L1LINE0001"...
std::string Registers(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "L1LINE" + std::to_string(1000 + i) + "\r\n";
    return text;
}

// Two scales; with `refuseSecond` the second refuses every connection.
class SendWatch : public configured_test::InFreshFolder {
  protected:
    void Start(bool refuseSecond) {
        std::vector<std::string> args = {"--journal-dir",   "journals", "--scale",
                                         "127.0.34.11:0:0", "--scale",  "127.0.34.12:0:0"};
        if (refuseSecond) args.push_back("--refuse");
        scales_.reset(new support::SimulatedScales(args));
        ASSERT_TRUE(scales_->Started());
        std::string ini = "[config]\r\nscales=2\r\n";
        for (int i = 0; i < 2; ++i) {
            const scalesim::ScaleEndpoint& e = scales_->Endpoint(i);
            ini += ScaleSection(i + 1, i + 1, e.address, e.rxPort, e.txPort);
        }
        WriteFile("kestrolanScales.ini", ini);
    }
    std::string Host() const { return (kProgramFolder / KESTROLAN_CLI).string(); }
    // Runs the host with standard output in `output` and standard error in `errors`.
    int Run(const std::string& arguments) {
        int code = support::RunHost(Host(), arguments, "host.out", "host.err");
        output = support::HostOutput();
        errors = support::HostOutput("host.err");
        return code;
    }
    json Report(const std::string& path = "report.json") {
        return json::parse(ReadFile(path), nullptr, false);
    }
    std::unique_ptr<support::SimulatedScales> scales_;
    std::string output;
    std::string errors;
};

TEST_F(SendWatch, ReportAndProgressLinesWithoutChangingTheResult) {
    Start(true);
    WriteFile("registers.txt", Registers(3));
    EXPECT_EQ(Run("registers --ini kestrolanScales.ini --report report.json registers.txt"), 1);
    EXPECT_EQ(output, "127.0.34.12\n");

    json report = Report();
    ASSERT_FALSE(report.is_discarded()) << ReadFile("report.json");
    EXPECT_EQ(report["entry_point"], "RegistersSend");
    EXPECT_EQ(report["result"], "127.0.34.12");
    EXPECT_EQ(report["cancelled"], false);
    ASSERT_EQ(report["scales"].size(), 2u);
    EXPECT_EQ(report["scales"][0]["outcome"], "ok");
    EXPECT_EQ(report["scales"][1]["outcome"], "connect_failed");
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(report["scales"][i]["accepted"], scales_->Journal(i).size()) << i;

    // Not a terminal: one line per step, nothing repainted.
    EXPECT_EQ(errors.find('\x1b'), std::string::npos);
    for (const char* line :
         {"kestrolan: job started\n", "kestrolan: scale 01 127.0.34.11: connecting\n",
          "kestrolan: scale 01 127.0.34.11: connected, 3 to send\n",
          "kestrolan: scale 01 127.0.34.11: 3 of 3 (100%)\n",
          "kestrolan: scale 01 127.0.34.11: ok, 3 of 3\n",
          "kestrolan: scale 02 127.0.34.12: connect_failed, 0 of 3\n",
          "kestrolan: job finished: 3 of 6 accepted\n"})
        EXPECT_NE(errors.find(line), std::string::npos) << line << "in:\n" << errors;
}

// --quiet and --report are taken by the configured sends' parser as well.
TEST_F(SendWatch, QuietWritesNothingOnStandardError) {
    Start(false);
    WriteFile("registers.txt", Registers(2));
    EXPECT_EQ(Run("registers --quiet --ini kestrolanScales.ini registers.txt"), 0);
    EXPECT_EQ(output, "OK\n");
    EXPECT_EQ(errors, "");

    WriteFile("kestrolanItems2.txt",
              "M|42|1|1.50|PAN|INTEGRAL|1|3|0|0|0|0|25/12/2024||0|||0|0|\r\n");
    EXPECT_EQ(Run("datasend2 --quiet --report datasend2.json"), 0);
    EXPECT_EQ(output, "OK\n");
    EXPECT_EQ(errors, "");
    json report = Report("datasend2.json");
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["entry_point"], "DataSend2");
    // The two registers of the first send are journaled before those of the item.
    EXPECT_EQ(report["scales"][1]["accepted"], scales_->Journal(1).size() - 2);
}

TEST_F(SendWatch, AReportThatCannotBeWrittenSendsNothing) {
    Start(false);
    WriteFile("registers.txt", Registers(2));
    EXPECT_EQ(Run("registers --ini kestrolanScales.ini --report"), 2);
    EXPECT_EQ(Run("registers --ini kestrolanScales.ini --report no-such-folder/r.json "
                  "registers.txt"),
              2);
    EXPECT_EQ(output, "");
    EXPECT_NE(errors.find("cannot write the report no-such-folder/r.json"), std::string::npos);
    EXPECT_EQ(scales_->Journal(0).size(), 0u);
}

#if !defined(_WIN32)
// Ctrl-C while a long job runs: the host asks the job to stop, prints that job's result and
// exits soon after, and the report says the job was cancelled.
TEST_F(SendWatch, InterruptCancelsTheJobAndPrintsItsResult) {
    Start(false);
    constexpr int kRegisters = 4000; // 20 s of pacing: far more than the test waits
    WriteFile("registers.txt", Registers(kRegisters));
    const std::string host = Host();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int out = open("host.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("host.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execl(host.c_str(), host.c_str(), "registers", "--ini", "kestrolanScales.ini", "--report",
              "report.json", "registers.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    using Clock = std::chrono::steady_clock;
    // Interrupted once both scales are sending.
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < limit) {
        std::string err = ReadFile("host.err");
        if (err.find("127.0.34.11: 1 of") != std::string::npos &&
            err.find("127.0.34.12: 1 of") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const Clock::time_point interrupted = Clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 &&
           Clock::now() - interrupted < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Clock::now() - interrupted >= std::chrono::seconds(15)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the host did not end after Ctrl-C";
    }
    // The closing pause is 0.5 s; the job had more than 15 s to go.
    EXPECT_LT(Clock::now() - interrupted, std::chrono::seconds(5));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Both scales failed, named in the order they stopped.
    const std::string result = support::HostOutput();
    EXPECT_TRUE(result == "127.0.34.11;127.0.34.12\n" || result == "127.0.34.12;127.0.34.11\n")
        << result;
    const std::string err = ReadFile("host.err");
    EXPECT_NE(err.find("kestrolan: Ctrl-C: asking the job to stop\n"), std::string::npos) << err;
    EXPECT_NE(err.find("kestrolan: job finished (cancelled)"), std::string::npos) << err;

    json report = Report();
    ASSERT_FALSE(report.is_discarded()) << ReadFile("report.json");
    EXPECT_EQ(report["cancelled"], true);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(report["scales"][i]["outcome"], "cancelled");
        const size_t journaled = scales_->Journal(i).size();
        EXPECT_EQ(report["scales"][i]["accepted"], journaled);
        EXPECT_LT(journaled, static_cast<size_t>(kRegisters));
    }
}
#endif

} // namespace

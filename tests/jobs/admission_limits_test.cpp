// A job in a process that may open fewer descriptors than its scales would take at once: every
// scale still ends ok, and each journal holds every register. The job runs in a child process of
// this program (the same program, started with --limited-job) whose descriptor limit is lowered
// before the job, against simulated scales in this process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kestrolan.h"
#include "support/simulated_scales.h"

namespace {

namespace fs = std::filesystem;

constexpr int kScales = 100;
constexpr int kRegisters = 3;
// Room above what the child has open: twenty descriptors beside the library's reserve, where a
// worker per scale would need a hundred sockets.
constexpr int kRoom = 84;

std::string selfPath;

int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count - 1; // the one that reads the folder
}

// The child: "address rx tx" lines in `scalesFile`, the scales' LogsPath; writes the result
// text and the report.
int RunLimitedJob(const char* scalesFile, const char* logsPath, const char* outFile) {
    std::ifstream in(scalesFile);
    std::vector<std::string> addresses;
    std::vector<ScaleConfig> scales;
    std::string address;
    int rx = 0, tx = 0;
    while (in >> address >> rx >> tx) {
        addresses.push_back(address);
        ScaleConfig c{};
        c.MasterAddress = static_cast<int32_t>(scales.size() % 100);
        c.RxPort = rx;
        c.TxPort = tx;
        c.Model = c.Display = c.Sections = "";
        c.LogsPath = logsPath;
        scales.push_back(c);
    }
    for (size_t i = 0; i < scales.size(); ++i)
        scales[i].IpAddress = addresses[i].c_str();
    std::vector<std::string> texts;
    for (int i = 0; i < kRegisters; ++i)
        texts.push_back("AGM00" + std::to_string(i + 1) + "0010000250LIMITED");
    std::vector<RegisterElement> registers;
    for (const std::string& t : texts)
        registers.push_back(RegisterElement{t.c_str(), 0});

    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + kRoom);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    std::string result = RegistersSend(scales.data(), static_cast<int32_t>(scales.size()),
                                       registers.data(), kRegisters, 0, 0);
    std::ofstream out(outFile);
    out << result << "\n" << KestrolanLastReport() << "\n";
    return 0;
}

struct Case {
    const char* what;
    const char* logsPath; // a trace of the communication library: a file beside each socket
    int places;           // the most the room holds
};

class DescriptorLimit : public ::testing::TestWithParam<Case> {};

TEST_P(DescriptorLimit, EveryScaleEndsOkWhenTheProcessCannotHoldAWorkerForEach) {
    const Case& c = GetParam();
    std::vector<std::string> args = {"--journal-dir", std::string("limited_journals_") + c.what};
    for (int i = 0; i < kScales; ++i) {
        args.push_back("--scale");
        args.push_back("127.0.91." + std::to_string(10 + i) + ":0:0");
    }
    std::filesystem::remove_all("limited_traces");
    std::filesystem::create_directories("limited_traces");
    support::SimulatedScales scales(args);
    ASSERT_TRUE(scales.Started());
    {
        std::ofstream list("limited_scales.txt");
        for (int i = 0; i < kScales; ++i) {
            const scalesim::ScaleEndpoint& e = scales.Endpoint(static_cast<size_t>(i));
            list << e.address << " " << e.rxPort << " " << e.txPort << "\n";
        }
    }
    std::remove("limited_out.txt");
    pid_t child = fork();
    if (child == 0) {
        execl(selfPath.c_str(), selfPath.c_str(), "--limited-job", "limited_scales.txt", c.logsPath,
              "limited_out.txt", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::ifstream in("limited_out.txt");
    std::string result, reportText;
    std::getline(in, result);
    std::getline(in, reportText);
    EXPECT_EQ(result, "OK");
    nlohmann::json report = nlohmann::json::parse(reportText);
    const nlohmann::json& workers = report["workers"];
    EXPECT_LE(workers["places"].get<int>(), c.places) << "the descriptors decide the places";
    EXPECT_GE(workers["places"].get<int>(), 1);
    EXPECT_EQ(workers["waited"].get<int>(), kScales - workers["threads"].get<int>());
    for (const nlohmann::json& scale : report["scales"])
        EXPECT_EQ(scale["outcome"], "ok") << scale.dump();
    for (int i = 0; i < kScales; ++i) {
        std::vector<support::JournalLine> journal = scales.Journal(static_cast<size_t>(i));
        ASSERT_EQ(journal.size(), static_cast<size_t>(kRegisters)) << "scale " << i;
        EXPECT_EQ(journal[0].bytes.substr(2, 6), "AGM001");
        EXPECT_EQ(journal[2].bytes.substr(2, 6), "AGM003");
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, DescriptorLimit,
                         ::testing::Values(Case{"none", "", 20},
                                           Case{"trace", "limited_traces", 10}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.what);
                         });

} // namespace

int main(int argc, char** argv) {
    selfPath = fs::canonical("/proc/self/exe").string();
    if (argc == 5 && std::string(argv[1]) == "--limited-job")
        return RunLimitedJob(argv[2], argv[3], argv[4]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

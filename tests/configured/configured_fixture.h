// A fresh folder per test for the configured sends, which find their files in the current
// folder, and the files they read and write.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/platform.h"

namespace configured_test {

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A path of the current folder as the library forms it: ".\name" or "./name".
inline std::string Local(const std::string& name) {
    return std::string(".") + platform::kPathSeparator + name;
}

// One scale section of a scales INI file.
inline std::string ScaleSection(int number, int masterAddress, const std::string& ip, int rxPort,
                                int txPort, int group = 0) {
    char name[16];
    std::snprintf(name, sizeof name, "scale%02d", number);
    return "[" + std::string(name) + "]\r\nMasterAddress=" + std::to_string(masterAddress) +
           "\r\nIpAddress=" + ip + "\r\nRxPort=" + std::to_string(rxPort) +
           "\r\nTxPort=" + std::to_string(txPort) + "\r\nGroup=" + std::to_string(group) +
           "\r\nLogsPath=\r\n";
}

// Runs each test in a folder of its own below the program's, created empty, and returns to
// the program's folder afterwards. The folder's name holds the process id: two runs of the same
// program at once (two ctest runs of one tree, or a repeated test beside a full run) would
// otherwise share the folder, and each would delete the other's files from under it. A passed
// test's folder is removed; a failed test's folder stays to be looked at.
class InFreshFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = std::filesystem::current_path();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." +
                                 std::to_string(ProcessId());
        // A folder of an earlier run in this tree with the same process id (Wine reuses small
        // ids) may hold paths over Windows' limit that cannot be removed there: take another.
        std::error_code ignored;
        folder_ = home_ / "runs" / name;
        for (int again = 1; again < 100; ++again) {
            std::filesystem::remove_all(folder_, ignored);
            if (!std::filesystem::exists(folder_)) break;
            folder_ = home_ / "runs" / (name + "-" + std::to_string(again));
        }
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(home_);
        // Files that a fixture member still holds open may stay behind on Windows.
        std::error_code ignored;
        if (!HasFailure()) std::filesystem::remove_all(folder_, ignored);
    }

  private:
    static long ProcessId() {
#if defined(_WIN32)
        return static_cast<long>(_getpid());
#else
        return static_cast<long>(getpid());
#endif
    }
    std::filesystem::path home_;
    std::filesystem::path folder_;
};

} // namespace configured_test

// A fresh folder per test for the configured sends, which find their files in the current
// folder, and the files they read and write.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
// the program's folder afterwards.
class InFreshFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = std::filesystem::current_path();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::filesystem::path folder =
            home_ / "runs" / (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    void TearDown() override { std::filesystem::current_path(home_); }

  private:
    std::filesystem::path home_;
};

} // namespace configured_test

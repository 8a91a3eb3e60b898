// "kestrolan serve" as a program of its own, started from the test's folder, and an HTTP
// client of it. POSIX only: the agent is stopped with signals.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "agent_files.h"

namespace serve_test {

// The program's folder, taken when the test program starts (each test runs in a folder below).
inline const std::filesystem::path kProgramFolder = std::filesystem::current_path();

inline std::string HostProgram() {
    return (kProgramFolder / KESTROLAN_CLI).string();
}

class AgentProcess {
  public:
    // Starts "kestrolan serve --listen 127.0.0.1:0 ARGUMENTS..." and waits (20 s at most)
    // until it says where it listens.
    bool Start(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {HostProgram(), "serve", "--listen", "127.0.0.1:0"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        log_ = "agent" + std::to_string(++starts_) + ".log";
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (!freopen(log_.c_str(), "w", stderr)) _exit(126);
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        static const std::string kListening = "listening on http://127.0.0.1:";
        for (int i = 0; i < 2000; ++i) {
            std::string text;
            serve::ReadWholeFile(log_, &text);
            size_t at = text.find(kListening);
            if (at != std::string::npos &&
                text.find('/', at + kListening.size()) != std::string::npos) {
                port_ = std::stoi(text.substr(at + kListening.size()));
                client_.reset(new httplib::Client("127.0.0.1", port_));
                client_->set_read_timeout(20, 0);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the agent did not start: " << Log();
        return false;
    }
    // Sends the signal and returns the exit status (waitpid's).
    int Signal(int number) {
        if (pid_ <= 0) return -1;
        kill(pid_, number);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        client_.reset();
        return status;
    }
    ~AgentProcess() { Signal(SIGKILL); }

    httplib::Client& Client() { return *client_; }
    int Port() const { return port_; }
    std::string Log() const {
        std::string text;
        serve::ReadWholeFile(log_, &text);
        return text;
    }

    nlohmann::json GetJson(const std::string& path) {
        auto result = client_->Get(path.c_str());
        if (!result || result->status != 200) return nullptr;
        return nlohmann::json::parse(result->body, nullptr, false);
    }
    // Waits (60 s at most) until the agent has kept `count` jobs or more and runs none.
    nlohmann::json WaitJobs(size_t count) {
        for (int i = 0; i < 6000; ++i) {
            nlohmann::json scales = GetJson("/api/scales");
            nlohmann::json jobs = GetJson("/api/jobs");
            if (scales.is_object() && !scales["running"].get<bool>() &&
                !scales["queued"].get<bool>() && jobs.is_object() && jobs["jobs"].size() >= count)
                return jobs["jobs"];
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the agent did not keep " << count << " jobs: " << Log();
        return nlohmann::json::array();
    }

  private:
    pid_t pid_ = 0;
    int port_ = 0;
    int starts_ = 0;
    std::string log_;
    std::unique_ptr<httplib::Client> client_;
};

} // namespace serve_test

// Two syncs of one scale in two processes at once, the second started while the first is
// sending: the second waits for the first's ledger, plans from what the first saved, and so the
// scale ends with the file's current items and the ledger never holds what the scale does not.
// The journals of the scale are the truth.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_fixture.h"
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace sync_test;

const std::filesystem::path kProgramFolder = std::filesystem::current_path();

// "kestrolan sync --quiet" as a process of its own, its output thrown away.
class SyncProcess {
  public:
    SyncProcess() {
        const std::string host = (kProgramFolder / KESTROLAN_CLI).string();
#if defined(_WIN32)
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = null;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string command = "\"" + host + "\" sync --quiet";
        PROCESS_INFORMATION info = {};
        if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
        if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
#else
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(host.c_str(), host.c_str(), "sync", "--quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
#endif
    }
    SyncProcess(const SyncProcess&) = delete;
    SyncProcess& operator=(const SyncProcess&) = delete;
    ~SyncProcess() {
        if (Started()) ExitCode();
    }

    bool Started() const {
#if defined(_WIN32)
        return process_ != nullptr;
#else
        return pid_ > 0;
#endif
    }
    bool Running() {
#if defined(_WIN32)
        return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
#else
        if (waitpid(pid_, &status_, WNOHANG) == 0) return true;
        ended_ = true;
        return false;
#endif
    }
    // Waits for the process to end; its exit code, -1 when it did not exit by itself.
    int ExitCode() {
#if defined(_WIN32)
        DWORD code = DWORD(-1);
        WaitForSingleObject(process_, INFINITE);
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        process_ = nullptr;
        return static_cast<int>(code);
#else
        if (!ended_) waitpid(pid_, &status_, 0);
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
#endif
    }

  private:
#if defined(_WIN32)
    HANDLE process_ = nullptr;
#else
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
#endif
};

std::map<int, std::string> Prices(int count, const char* price) {
    std::map<int, std::string> prices;
    for (int code = 1; code <= count; ++code)
        prices[code] = price;
    return prices;
}

class OverlappingSyncs : public configured_test::InFreshFolder {
  protected:
    OverlappingSyncs() : scales_(1) {}
    std::string LedgerOf() const {
        return ledger::LedgerPath(
            "." + std::string(1, platform::kPathSeparator) + "kestrolanLedgers", scales_.Config(0));
    }
    SteadyScales scales_;
};

TEST_F(OverlappingSyncs, TheSecondPlansFromWhatTheFirstSavedEveryTime) {
    // The scale holds items 1 to 200 at 1.00 and its ledger says so. A sends them at a wrong
    // price; while it sends, the file is corrected and 20 items are added, and B starts. B must
    // send the 200 again: what A saved says the scale holds the wrong price.
    const std::string wrong = ItemsText(Prices(200, "2.00"));
    const std::string corrected = ItemsText(Prices(220, "1.00"));
    std::map<int, std::string> held; // item code -> the register the scale holds
    scales_.Start({false}, "j");
    WriteFile("kestrolanScales.ini", scales_.Ini());
    WriteFile("kestrolanItems.txt", ItemsText(Prices(200, "1.00")));
    EXPECT_EQ(SyncProcess().ExitCode(), 0);
    const std::vector<std::vector<std::string>> first = scales_.Stop();
    for (const std::string& wire : first[0])
        held[ItemCodeOf(wire)] = wire;
    size_t entriesNotHeld = 0, overlapped = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        scales_.Start({false}, "j" + std::to_string(run));
        WriteFile("kestrolanScales.ini", scales_.Ini());
        WriteFile("kestrolanItems.txt", wrong);
        SyncProcess first;
        ASSERT_TRUE(first.Started());
        // Bounded: A has sent something within 20 s, or the run fails.
        for (int wait = 0; wait < 2000 && scales_.Accepted(0) == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        WriteFile("kestrolanItems.txt", corrected);
        SyncProcess second;
        ASSERT_TRUE(second.Started());
        if (first.Running()) ++overlapped;
        EXPECT_EQ(first.ExitCode(), 0);
        EXPECT_EQ(second.ExitCode(), 0);
        const std::vector<std::vector<std::string>> journals = scales_.Stop();
        for (const std::string& wire : journals[0])
            held[ItemCodeOf(wire)] = wire;

        ledger::Ledger ledger;
        std::string message;
        ASSERT_EQ(ledger::LoadLedger(LedgerOf().c_str(), &ledger, &message),
                  ledger::LoadStatus::Loaded)
            << message;
        for (const ledger::Ledger::Record& record : ledger.Records()) {
            const auto scale = held.find(static_cast<int>(record.key.itemCode));
            if (scale == held.end() ||
                ledger::HashBytes(scale->second.data(), scale->second.size()) != record.hash)
                ++entriesNotHeld;
        }
        EXPECT_EQ(held, ExpectedWire(corrected, scales_.Config(0)));
        EXPECT_EQ(ledger.Size(), 220u);
    }
    EXPECT_EQ(entriesNotHeld, 0u);
    std::printf("overlapping syncs: %zu of 20 runs started the second while the first ran\n",
                overlapped);
}

} // namespace

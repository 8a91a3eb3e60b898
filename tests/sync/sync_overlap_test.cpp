// Two syncs of one scale in two processes at once, the second started while the first is
// sending: the second waits for the first's ledger, plans from what the first saved, and so the
// scale ends with the file's current items and the ledger never holds what the scale does not.
// The journals of the scale are the truth.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sync/sync_fixture.h"
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace {

using namespace sync_test;

#if !defined(_WIN32)
const std::filesystem::path kProgramFolder = std::filesystem::current_path();

// "kestrolan sync --quiet" as a process of its own, its output thrown away.
pid_t StartSync() {
    const std::string host = (kProgramFolder / KESTROLAN_CLI).string();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(host.c_str(), host.c_str(), "sync", "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int ExitCodeOf(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    EXPECT_EQ(ExitCodeOf(StartSync()), 0);
    const std::vector<std::vector<std::string>> first = scales_.Stop();
    for (const std::string& wire : first[0])
        held[ItemCodeOf(wire)] = wire;
    size_t entriesNotHeld = 0, overlapped = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        scales_.Start({false}, "j" + std::to_string(run));
        WriteFile("kestrolanScales.ini", scales_.Ini());
        WriteFile("kestrolanItems.txt", wrong);
        const pid_t first = StartSync();
        ASSERT_GT(first, 0);
        // Bounded: A has sent something within 20 s, or the run fails.
        for (int wait = 0; wait < 2000 && scales_.Accepted(0) == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        WriteFile("kestrolanItems.txt", corrected);
        const pid_t second = StartSync();
        ASSERT_GT(second, 0);
        if (waitpid(first, nullptr, WNOHANG) == 0) ++overlapped;
        EXPECT_EQ(ExitCodeOf(first), 0);
        EXPECT_EQ(ExitCodeOf(second), 0);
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

#endif

} // namespace

// "kestrolan sync" as a program of its own: what --dry-run and --report say per scale, --forget,
// and a host killed in the middle of a sync, after which every ledger is whole and holds nothing
// that its scale did not journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host_command.h"
#include "sync/sync_fixture.h"
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace {

using namespace sync_test;

const std::filesystem::path kProgramFolder = std::filesystem::current_path();

std::string Host() {
    return (kProgramFolder / KESTROLAN_CLI).string();
}

class SyncCommand : public configured_test::InFreshFolder {
  protected:
    SyncCommand() : scales_(2) {}
    std::string LedgerOf(size_t scale) const {
        return ledger::LedgerPath("." + std::string(1, platform::kPathSeparator) +
                                      "kestrolanLedgers",
                                  scales_.Config(scale));
    }
    SteadyScales scales_;
};

TEST_F(SyncCommand, DryRunAndReportSayPerScaleWhatGoesWhatIsUnchangedAndWhatIsStale) {
    std::map<int, std::string> prices = {{1, "1.00"}, {2, "2.00"}, {3, "3.00"}};
    scales_.Start({false, false}, "j0");
    WriteFile("kestrolanScales.ini", scales_.Ini());
    WriteFile("kestrolanItems.txt", ItemsText(prices));
    EXPECT_EQ(support::RunHost(Host(), "sync"), 0);
    scales_.Stop();

    // Item 2 changes, 3 leaves the file, 4 is new; the second scale is replaced.
    prices[2] = "2.50";
    prices.erase(3);
    prices[4] = "4.00";
    WriteFile("kestrolanItems.txt", ItemsText(prices));
    EXPECT_EQ(support::RunHost(Host(), "sync --forget " + SteadyScales::Address(1)), 0);
    EXPECT_FALSE(std::filesystem::exists(LedgerOf(1)));
    EXPECT_EQ(support::RunHost(Host(), "sync --forget 10.9.9.9", "forget.out"), 1);

    EXPECT_EQ(support::RunHost(Host(), "sync --dry-run --report dry.json"), 2);
    EXPECT_EQ(support::RunHost(Host(), "sync --dry-run"), 0);
    std::string out = support::HostOutput();
    EXPECT_NE(out.find("scale 01 " + SteadyScales::Address(0)), std::string::npos) << out;
    EXPECT_NE(out.find(": 2 to send, 1 unchanged, 1 stale"), std::string::npos) << out;
    EXPECT_NE(out.find("line 2: AGM 000002 001: register changed"), std::string::npos) << out;
    EXPECT_NE(out.find("line 3: AGM 000004 001: new"), std::string::npos) << out;
    EXPECT_NE(out.find("stale item 000003 001"), std::string::npos) << out;
    EXPECT_NE(out.find(": 3 to send, 0 unchanged, 0 stale"), std::string::npos) << out;

    scales_.Start({false, true}, "j1");
    EXPECT_EQ(support::RunHost(Host(), "sync --report sync.json"), 1);
    std::vector<std::vector<std::string>> journals = scales_.Stop();
    EXPECT_EQ(journals[0].size(), 2u);
    ASSERT_EQ(journals[1].size(), 0u);
    // The job's own report, with the sync's figures per scale beside the send's.
    const nlohmann::json report = nlohmann::json::parse(ReadFile("sync.json"), nullptr, false);
    ASSERT_TRUE(report.is_object()) << ReadFile("sync.json");
    EXPECT_EQ(report["entry_point"], "DataSync");
    EXPECT_EQ(report["result"], SteadyScales::Address(1));
    ASSERT_EQ(report["scales"].size(), 2u);
    struct Expected {
        size_t toSend, unchanged, stale;
        bool ok;
    };
    const Expected expected[] = {{2, 1, 1, true}, {3, 0, 0, false}};
    for (size_t i = 0; i < 2; ++i) {
        const nlohmann::json& scale = report["scales"][i];
        EXPECT_EQ(scale["to_send"], expected[i].toSend) << scale;
        EXPECT_EQ(scale["sent"], journals[i].size()) << scale;
        EXPECT_EQ(scale["unchanged"], expected[i].unchanged) << scale;
        EXPECT_EQ(scale["stale"], expected[i].stale) << scale;
        EXPECT_EQ(scale["outcome"] == "ok", expected[i].ok) << scale;
        EXPECT_EQ(scale["ledger"], LedgerOf(i)) << scale;
    }
    out = support::HostOutput();
    EXPECT_NE(out.find(": 2 sent of 2, 1 unchanged, 1 stale\n"), std::string::npos) << out;
    EXPECT_NE(out.find(": 0 sent of 3, 0 unchanged, 0 stale (failed)"), std::string::npos) << out;
}

// A ledger path that is a folder: the dry run names it and goes on, the sync serves the other
// scale and fails for that one.
TEST_F(SyncCommand, ALedgerThatIsAFolderIsNamedByTheDryRunAndFailsOnlyItsScale) {
    scales_.Start({false, false}, "j0");
    WriteFile("kestrolanScales.ini", scales_.Ini());
    WriteFile("kestrolanItems.txt", ItemsText({{1, "1.00"}, {2, "2.00"}}));
    std::filesystem::create_directories(std::filesystem::path(LedgerOf(1)) / "inside");
    EXPECT_EQ(support::RunHost(Host(), "sync --dry-run"), 0);
    std::string out = support::HostOutput();
    EXPECT_NE(out.find(": 2 to send, 0 unchanged, 0 stale"), std::string::npos) << out;
    EXPECT_NE(out.find(": 0 to send, 0 unchanged, 0 stale\n  " + LedgerOf(1) + ": is a folder"),
              std::string::npos)
        << out;

    EXPECT_EQ(support::RunHost(Host(), "sync --quiet"), 1);
    out = support::HostOutput();
    EXPECT_NE(out.find(": 2 sent of 2, 0 unchanged, 0 stale\n"), std::string::npos) << out;
    EXPECT_NE(out.find(": 0 sent of 0, 0 unchanged, 0 stale (failed)"), std::string::npos) << out;
    EXPECT_NE(out.find(SteadyScales::Address(1)), std::string::npos) << out;
    std::vector<std::vector<std::string>> journals = scales_.Stop();
    EXPECT_EQ(journals[0].size(), 2u);
    EXPECT_TRUE(journals[1].empty());
}

#if !defined(_WIN32)
// The peak resident kilobytes of `sync --dry-run` in the current folder, its output in
// dry.out; -1 when it did not end with 0.
long DryRunPeakKilobytes() {
    const pid_t host = fork();
    if (host == 0) {
        if (!std::freopen("dry.out", "wb", stdout)) _exit(126);
        execl(Host().c_str(), Host().c_str(), "sync", "--dry-run", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (host < 0 || wait4(host, &status, 0, &usage) != host) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// A shop's first look, with no ledgers: every item of every scale is planned. The dry run
// shows one scale's plan and lets it go before the next, so its peak is that of a dry run of
// one scale and one item plus far less than 40 bytes per planned item; a dry run that held
// every scale's plan at once (as a document, or as text) takes hundreds.
TEST_F(SyncCommand, ADryRunHoldsOneScalesPlanAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory and shadow it";
#endif
    auto shop = [](int scales, int items) {
        std::string ini = "[config]\r\nscales=" + std::to_string(scales) + "\r\n";
        for (int s = 1; s <= scales; ++s)
            ini += configured_test::ScaleSection(s, s, "127.0.35." + std::to_string(s), 3000, 3001);
        WriteFile("kestrolanScales.ini", ini);
        std::map<int, std::string> prices;
        for (int code = 1; code <= items; ++code)
            prices[code] = "1.25";
        WriteFile("kestrolanItems.txt", ItemsText(prices));
    };
    shop(1, 1);
    const long alone = DryRunPeakKilobytes();
    ASSERT_GT(alone, 0);
    const int scales = 32, items = 10000;
    shop(scales, items);
    const long many = DryRunPeakKilobytes();
    ASSERT_GT(many, 0);
    const std::string out = ReadFile("dry.out");
    EXPECT_NE(out.find("scale 32 127.0.35.32:3000/3001: 10000 to send, 0 unchanged, 0 stale\n"
                       "  send line 1: AGM 000001 001: new\n"),
              std::string::npos);
    const double planned = double(scales) * items;
    EXPECT_LT(double(many - alone) * 1024.0 / planned, 40.0)
        << "peak " << many << " KB against " << alone << " KB for one scale and one item";
}

// Every (key, hash) that the scale journaled, over all runs.
std::set<std::pair<uint32_t, uint64_t>>
Journaled(const std::vector<std::vector<std::string>>& runs) {
    std::set<std::pair<uint32_t, uint64_t>> seen;
    for (const std::vector<std::string>& run : runs)
        for (const std::string& wire : run) {
            ledger::ItemEntries entries;
            if (ledger::EntriesForItem(wire.data(), 1, &entries))
                seen.insert({entries.itemRegister.key.itemCode, entries.itemRegister.hash});
        }
    return seen;
}

TEST_F(SyncCommand, AHostKilledMidSyncLeavesLedgersWholeAndNeverAheadOfTheScale) {
    // The first scale is synced beforehand, so that in the killed run it has a short list and
    // finishes (its ledger is written) while the second is still being sent its long one.
    std::map<int, std::string> prices;
    for (int code = 1; code <= 400; ++code)
        prices[code] = "1.00";
    std::vector<std::vector<std::string>> runs[2];
    scales_.Start({false, false}, "j0");
    WriteFile("kestrolanScales.ini", scales_.Ini());
    const std::string twoScales = ReadFile("kestrolanScales.ini");
    WriteFile("kestrolanScales.ini",
              "[config]\r\nscales=1\r\n" + twoScales.substr(twoScales.find("[scale01]")));
    WriteFile("kestrolanItems.txt", ItemsText(prices));
    EXPECT_EQ(support::RunHost(Host(), "sync"), 0);
    std::vector<std::vector<std::string>> journals = scales_.Stop();
    for (size_t i = 0; i < 2; ++i)
        runs[i].push_back(journals[i]);

    for (int code = 1; code <= 5; ++code)
        prices[code] = "2.00";
    WriteFile("kestrolanItems.txt", ItemsText(prices));
    scales_.Start({false, false}, "j1");
    WriteFile("kestrolanScales.ini", twoScales);
    pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        execl(Host().c_str(), Host().c_str(), "sync", static_cast<char*>(nullptr));
        _exit(127);
    }
    // 400 registers take the second scale at least 2 s; the first is done after about 0.6 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    kill(host, SIGKILL);
    int status = 0;
    waitpid(host, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    journals = scales_.Stop();
    for (size_t i = 0; i < 2; ++i)
        runs[i].push_back(journals[i]);
    EXPECT_GT(journals[1].size(), 0u);
    EXPECT_LT(journals[1].size(), 400u) << "the host was not killed in the middle";

    for (size_t i = 0; i < 2; ++i) {
        std::set<std::pair<uint32_t, uint64_t>> seen = Journaled(runs[i]);
        ledger::Ledger held;
        std::string message;
        ledger::LoadStatus status = ledger::LoadLedger(LedgerOf(i).c_str(), &held, &message);
        ASSERT_NE(status, ledger::LoadStatus::Damaged) << message;
        for (const ledger::Ledger::Record& record : held.Records())
            EXPECT_TRUE(seen.count({record.key.itemCode, record.hash}))
                << "scale " << i << " item " << record.key.itemCode << " never journaled";
        // The first scale finished: its ledger holds the new prices.
        if (i == 0) {
            ASSERT_EQ(status, ledger::LoadStatus::Loaded);
            EXPECT_EQ(held.Size(), 400u);
        }
    }
    // Nothing is lost for the second scale: the next sync sends it everything.
    scales_.Start({false, false}, "j2");
    EXPECT_EQ(support::RunHost(Host(), "sync"), 0);
    journals = scales_.Stop();
    EXPECT_TRUE(journals[0].empty());
    EXPECT_EQ(journals[1].size(), 400u);
}

// A ledger that cannot be written (here: the host may write no file beyond 3 KB, which a ledger
// of 200 items passes): the scale was sent its items, but its ledger records none, so the
// report says 0 sent, the scale's outcome says why and the command fails. The next sync sends
// the items again.
TEST_F(SyncCommand, ALedgerThatCannotBeSavedCountsNothingSentAndFailsTheCommand) {
    std::map<int, std::string> prices;
    for (int code = 1; code <= 200; ++code)
        prices[code] = "1.00";
    scales_.Start({false, false}, "j0");
    const std::string twoScales = scales_.Ini();
    WriteFile("kestrolanScales.ini",
              "[config]\r\nscales=1\r\n" + twoScales.substr(twoScales.find("[scale01]")));
    WriteFile("kestrolanItems.txt", ItemsText(prices));
    // The limit is in blocks of 512 bytes (dash) or 1 KB (bash); the ledger is about 11 KB.
    const std::string limited =
        "-c \"trap '' XFSZ; ulimit -f 6; exec '" + Host() + "' sync --quiet --report sync.json\"";
    EXPECT_EQ(support::RunHost("/bin/sh", limited), 1);
    std::vector<std::vector<std::string>> journals = scales_.Stop();
    EXPECT_EQ(journals[0].size(), 200u);
    const std::string out = support::HostOutput();
    EXPECT_NE(out.find(": 0 sent of 200, 0 unchanged, 0 stale (failed)"), std::string::npos) << out;
    const nlohmann::json report = nlohmann::json::parse(ReadFile("sync.json"), nullptr, false);
    ASSERT_TRUE(report.is_object()) << ReadFile("sync.json");
    const nlohmann::json& scale = report["scales"][0];
    EXPECT_EQ(scale["outcome"], "ledger_not_saved") << scale;
    EXPECT_EQ(scale["sent"], 0) << scale;
    EXPECT_NE(scale.value("ledger_not_saved", "").find("cannot be written in full"),
              std::string::npos)
        << scale;
    EXPECT_EQ(report["result"], SteadyScales::Address(0));
    EXPECT_FALSE(std::filesystem::exists(LedgerOf(0)));
    for (const auto& entry : std::filesystem::directory_iterator("kestrolanLedgers"))
        EXPECT_EQ(entry.path().extension(), ".lock") << entry.path();

    scales_.Start({false, false}, "j1");
    EXPECT_EQ(support::RunHost(Host(), "sync --quiet"), 0);
    EXPECT_EQ(scales_.Stop()[0].size(), 200u);
}
#endif

} // namespace

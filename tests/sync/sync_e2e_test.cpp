// DataSync and DataSync2 end to end: the stand-in communication library beside the program,
// simulated scales in this process that keep their ports between runs, and the journals of all
// runs as the truth of what each scale holds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrolan.h"
#include "platform/file_lock.h"
#include "sync/sync_fixture.h"

namespace {

using namespace sync_test;

class SyncSequence : public configured_test::InFreshFolder {
  protected:
    SyncSequence() : scales_(2) {}

    // One run: the scales up (or refusing), DataSync, and what each accepted, also folded
    // into everything each scale has journaled since the first run.
    std::vector<std::vector<std::string>> Run(const std::vector<bool>& refuse,
                                              const std::string& expectedResult) {
        scales_.Start(refuse, "journals" + std::to_string(run_++));
        WriteFile("kestrolanScales.ini", scales_.Ini());
        WriteFile("kestrolanItems.txt", itemsText_.empty() ? ItemsText(prices_) : itemsText_);
        EXPECT_EQ(std::string(DataSync()), expectedResult);
        report_ = nlohmann::json::parse(KestrolanLastReport(), nullptr, false);
        EXPECT_EQ(ReadFile("kestrolanResults.txt"), expectedResult + "\r\n");
        std::vector<std::vector<std::string>> journals = scales_.Stop();
        for (size_t i = 0; i < journals.size(); ++i)
            for (const std::string& wire : journals[i])
                held_[i][ItemCodeOf(wire)] = wire;
        return journals;
    }
    static std::set<int> Codes(const std::vector<std::string>& journal) {
        std::set<int> codes;
        for (const std::string& wire : journal)
            codes.insert(ItemCodeOf(wire));
        return codes;
    }
    // What each scale journaled last for each item is the file's current record for it.
    void ExpectScalesHoldTheFile(size_t scale) {
        EXPECT_EQ(held_[scale], ExpectedWire(itemsText_.empty() ? ItemsText(prices_) : itemsText_,
                                             scales_.Config(scale)))
            << "scale " << scale;
    }
    std::string LedgerOf(size_t scale) const {
        return ledger::LedgerPath("." + std::string(1, platform::kPathSeparator) +
                                      "kestrolanLedgers",
                                  scales_.Config(scale));
    }

    // The sync's figures for one scale in the last run's report.
    void ExpectReported(size_t scale, size_t toSend, size_t sent, size_t unchanged, size_t stale) {
        ASSERT_TRUE(report_.is_object());
        const nlohmann::json& entry = report_["scales"][scale];
        EXPECT_EQ(entry["to_send"], toSend) << entry;
        EXPECT_EQ(entry["sent"], sent) << entry;
        EXPECT_EQ(entry["unchanged"], unchanged) << entry;
        EXPECT_EQ(entry["stale"], stale) << entry;
    }

    SteadyScales scales_;
    std::map<int, std::string> prices_;
    std::string itemsText_; // when not empty: the items file as written, in place of prices_
    std::map<int, std::string> held_[2];
    nlohmann::json report_;
    int run_ = 0;
};

TEST_F(SyncSequence, EachScaleGetsWhatItLacksAndCatchesUpAfterBeingAway) {
    for (int code = 101; code <= 120; ++code)
        prices_[code] = std::to_string(code % 7) + ".50";
    const std::vector<bool> bothUp = {false, false};

    // First sync: everything, to both.
    auto journals = Run(bothUp, "OK");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(journals[i].size(), 20u);
        ExpectScalesHoldTheFile(i);
    }

    // Three prices change and one item is added: only those four go, to each scale.
    prices_[103] = "9.99";
    prices_[110] = "0.01";
    prices_[117] = "12.00";
    prices_[121] = "3.30";
    journals = Run(bothUp, "OK");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(journals[i].size(), 4u);
        EXPECT_EQ(Codes(journals[i]), (std::set<int>{103, 110, 117, 121}));
        ExpectScalesHoldTheFile(i);
    }

    // The second scale is away during a further edit; its ledger stays as it was.
    std::string ledgerBefore = ReadFile(LedgerOf(1));
    prices_[105] = "7.77";
    prices_[119] = "1.11";
    journals = Run({false, true}, SteadyScales::Address(1));
    EXPECT_EQ(Codes(journals[0]), (std::set<int>{105, 119}));
    EXPECT_TRUE(journals[1].empty());
    EXPECT_EQ(ReadFile(LedgerOf(1)), ledgerBefore);
    ExpectScalesHoldTheFile(0);
    EXPECT_EQ(report_["entry_point"], "DataSync");
    ExpectReported(0, 2, 2, 19, 0);
    ExpectReported(1, 2, 0, 19, 0);
    EXPECT_NE(report_["scales"][1]["outcome"], "ok");

    // Back again, while an item has left the file: it gets what it missed, the other nothing,
    // and both still hold the item that left (stale, never deleted).
    const std::string left = prices_[101];
    prices_.erase(101);
    journals = Run(bothUp, "OK");
    EXPECT_TRUE(journals[0].empty());
    EXPECT_EQ(Codes(journals[1]), (std::set<int>{105, 119}));
    ExpectReported(0, 0, 0, 20, 1);
    ExpectReported(1, 2, 2, 18, 1);
    prices_[101] = left;
    ExpectScalesHoldTheFile(0);
    ExpectScalesHoldTheFile(1);

    // A replaced scale: forgetting its ledger sends it every item.
    ASSERT_TRUE(ledger::ForgetLedger(LedgerOf(1).c_str()));
    journals = Run(bothUp, "OK");
    EXPECT_TRUE(journals[0].empty());
    EXPECT_EQ(journals[1].size(), 21u);
    ExpectScalesHoldTheFile(1);
}

TEST_F(SyncSequence, ADamagedOrCutLedgerIsReadAsEmptyAndRewritten) {
    for (int code = 1; code <= 5; ++code)
        prices_[code] = "1.00";
    Run({false, false}, "OK");
    std::string whole = ReadFile(LedgerOf(0));
    const std::vector<std::string> damages = {whole.substr(0, whole.size() / 2), "garbage\n",
                                              std::string()};
    for (const std::string& damaged : damages) {
        WriteFile(LedgerOf(0), damaged);
        auto journals = Run({false, false}, "OK");
        EXPECT_EQ(journals[0].size(), 5u) << damaged;
        EXPECT_TRUE(journals[1].empty());
        ExpectReported(0, 5, 5, 0, 0);
        EXPECT_TRUE(report_["scales"][0].contains("ledger_damaged")) << report_;
        EXPECT_FALSE(report_["scales"][1].contains("ledger_damaged")) << report_;
        ledger::Ledger reread;
        std::string message;
        EXPECT_EQ(ledger::LoadLedger(LedgerOf(0).c_str(), &reread, &message),
                  ledger::LoadStatus::Loaded)
            << message;
        EXPECT_EQ(reread.Size(), 5u);
        ExpectScalesHoldTheFile(0);
    }
}

// A ledger path that cannot hold a file is a finding for its scale alone: that scale is sent
// nothing (nothing could be recorded) and fails with the reason; the other is served.
TEST_F(SyncSequence, ALedgerPathThatIsAFolderFailsThatScaleAlone) {
    for (int code = 1; code <= 5; ++code)
        prices_[code] = "1.00";
    Run({false, false}, "OK");
    std::filesystem::remove(LedgerOf(1));
    std::filesystem::create_directories(std::filesystem::path(LedgerOf(1)) / "inside");
    prices_[3] = "3.00";
    auto journals = Run({false, false}, SteadyScales::Address(1));
    EXPECT_EQ(Codes(journals[0]), (std::set<int>{3}));
    EXPECT_TRUE(journals[1].empty());
    ExpectScalesHoldTheFile(0);
    ExpectReported(0, 1, 1, 4, 0);
    ExpectReported(1, 0, 0, 0, 0);
    const nlohmann::json& failed = report_["scales"][1];
    EXPECT_EQ(failed["outcome"], "ledger_unusable") << failed;
    EXPECT_NE(failed.value("ledger_unusable", "").find("is a folder"), std::string::npos) << failed;
    EXPECT_EQ(report_["scales"][0]["outcome"], "ok");
    EXPECT_TRUE(std::filesystem::is_directory(LedgerOf(1)));
}

// A key that the file has twice is the later line's, as a full send leaves it: sent once,
// recorded once, and the next sync of the same file sends nothing.
TEST_F(SyncSequence, AKeyTwiceInTheFileIsTheLaterLineSentAndRecordedOnce) {
    itemsText_ = "5001,1,1.00,FIRST,1,3,,0,0,0,\r\n"
                 "7,1,1.00,OTHER,1,3,,0,0,0,\r\n"
                 "5001,1,2.00,SECOND,1,3,,0,0,0,\r\n";
    const size_t sent[] = {2, 0, 0};
    for (size_t run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        auto journals = Run({false, false}, "OK");
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(journals[i].size(), sent[run]);
            ExpectScalesHoldTheFile(i); // 5001 as the later line has it
            ExpectReported(i, sent[run], sent[run], 2 - sent[run], 0);
        }
    }
    ledger::Ledger held;
    std::string message;
    ASSERT_EQ(ledger::LoadLedger(LedgerOf(0).c_str(), &held, &message), ledger::LoadStatus::Loaded)
        << message;
    EXPECT_EQ(held.Size(), 2u);
}

// An item counts only when its item register and every text register were accepted: a text
// register the scale rejects keeps its item out of the ledger, and the next sync sends the
// whole item again, and nothing else.
// A sync that waits for a ledger lock another sync holds (held here) counts as the running job:
// a cancel reaches it, and the call returns at once with every scale cancelled, nothing sent
// and no ledger written.
TEST_F(SyncSequence, ACancelWhileWaitingForALedgerLockEndsTheSyncAtOnce) {
    using Clock = std::chrono::steady_clock;
    prices_ = {{1, "1.00"}, {2, "2.00"}};
    scales_.Start({false, false}, "journals-locked");
    WriteFile("kestrolanScales.ini", scales_.Ini());
    WriteFile("kestrolanItems.txt", ItemsText(prices_));
    std::filesystem::create_directories("kestrolanLedgers");
    platform::FileLock other;
    ASSERT_TRUE(other.Lock(ledger::LedgerLockPath(LedgerOf(1)).c_str(), nullptr));
    std::string result;
    std::thread sync([&] { result = DataSync(); });
    int answer = 0;
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (answer == 0 && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        answer = KestrolanCancel();
    }
    const auto asked = Clock::now();
    if (answer == 0) other.Unlock(); // the sync would wait for good
    sync.join();
    const auto took = Clock::now() - asked;
    other.Unlock();
    ASSERT_EQ(answer, 1) << "the cancel never reached the sync";
    EXPECT_LT(took, std::chrono::milliseconds(500)) << "no worker connects: no closing pause";
    std::multiset<std::string> failed;
    for (size_t start = 0, end; start < result.size(); start = end + 1) {
        end = result.find(';', start);
        if (end == std::string::npos) end = result.size();
        failed.insert(result.substr(start, end - start));
    }
    EXPECT_EQ(failed,
              (std::multiset<std::string>{SteadyScales::Address(0), SteadyScales::Address(1)}));
    const nlohmann::json report = nlohmann::json::parse(KestrolanLastReport(), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["cancelled"], true);
    for (const nlohmann::json& scale : report["scales"])
        EXPECT_EQ(scale["outcome"], "cancelled") << scale;
    for (const std::vector<std::string>& journal : scales_.Stop())
        EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(std::filesystem::exists(LedgerOf(0)));
    EXPECT_FALSE(std::filesystem::exists(LedgerOf(1)));
}

TEST(SyncExtended, AnItemWithARejectedTextRegisterIsSentAgain) {
    std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::path folder = home / "runs" / "SyncExtended";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    const std::string items = "A|7|1|1.00|AGUA||1|3|0|0|0|0|||0||0|0|0|Mineral\r\n"
                              "A|8|1|2.00|ZUMO||1|3|0|0|0|0|||0||0|0|0|Naranja\r\n";
    WriteFile("kestrolanItems2.txt", items);
    std::vector<std::string> runs[2];
    for (int run = 0; run < 2; ++run) {
        // The first run rejects register 4: the text register of the second item.
        std::vector<std::string> args = {"--journal-dir", "j" + std::to_string(run), "--scale",
                                         "127.0.33.21:0:0"};
        if (run == 0) args.insert(args.end(), {"--reject", "4"});
        support::SimulatedScales farm(args);
        ASSERT_TRUE(farm.Started());
        const scalesim::ScaleEndpoint& e = farm.Endpoint(0);
        WriteFile("kestrolanScales.ini",
                  "[config]\r\nscales=1\r\nledgerFolder=held\r\n" +
                      configured_test::ScaleSection(1, 1, e.address, e.rxPort, e.txPort, 5));
        // The ledger's name holds the ports, which the second farm gets anew: carry it over.
        if (run == 1) {
            for (const auto& entry : std::filesystem::directory_iterator("held"))
                if (entry.path().extension() == ".ledger")
                    std::filesystem::rename(entry.path(), "held/127.0.33.21_" +
                                                              std::to_string(e.rxPort) + "_" +
                                                              std::to_string(e.txPort) + ".ledger");
        }
        EXPECT_STREQ(DataSync2(), "OK");
        for (const support::JournalLine& line : farm.Journal(0))
            runs[run].push_back(line.bytes);
    }
    ASSERT_EQ(runs[0].size(), 3u); // AG 7, X4 7, AG 8 (its text rejected)
    ASSERT_EQ(runs[1].size(), 2u);
    EXPECT_EQ(runs[1][0].substr(0, 11), "01AGA000008");
    EXPECT_EQ(runs[1][1].substr(0, 12), "01X405000008");
    std::filesystem::current_path(home);
}

// Two sub codes of one item code share one long text on the scale: the later line's text goes,
// once, and the earlier item is sent its item register alone.
TEST(SyncExtended, AnItemCodesSharedTextIsTheLaterLinesSentOnce) {
    std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::path folder = home / "runs" / "SyncExtendedShared";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    WriteFile("kestrolanItems2.txt", "A|5001|1|1.00|AGUA||1|3|0|0|0|0|||0||0|0|0|Mineral\r\n"
                                     "A|5001|2|2.00|AGUA||1|3|0|0|0|0|||0||0|0|0|Gaseosa\r\n");
    support::SimulatedScales farm({"--journal-dir", "j", "--scale", "127.0.33.22:0:0"});
    ASSERT_TRUE(farm.Started());
    const scalesim::ScaleEndpoint& e = farm.Endpoint(0);
    WriteFile("kestrolanScales.ini",
              "[config]\r\nscales=1\r\n" +
                  configured_test::ScaleSection(1, 1, e.address, e.rxPort, e.txPort, 5));
    EXPECT_STREQ(DataSync2(), "OK");
    EXPECT_STREQ(DataSync2(), "OK");
    const std::vector<support::JournalLine> journal = farm.Journal(0);
    // Both runs together: the two item registers and the later line's text, nothing again.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].bytes.substr(0, 14), "01AGA005001001");
    EXPECT_EQ(journal[1].bytes.substr(0, 14), "01AGA005001002");
    EXPECT_EQ(journal[2].bytes.substr(0, 12), "01X405005001");
    EXPECT_NE(journal[2].bytes.find("Gaseosa"), std::string::npos) << journal[2].bytes;
    std::filesystem::current_path(home);
}

} // namespace

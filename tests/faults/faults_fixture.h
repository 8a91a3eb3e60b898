// Jobs against simulated scales that misbehave, and what must hold after each: the result names
// exactly the scales that failed, every journal holds exactly the registers (or image bytes)
// that the library counted as accepted, in order, and the job left no thread or handle behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrolan.h"
#include "support/process_probe.h"
#include "support/simulated_scales.h"

namespace faults {

namespace fs = std::filesystem;

// A fault a scale shows during a job of kRegisters registers, and what the library must make of
// it. Register numbers count from 1, as scalesim counts them.
struct FaultCase {
    const char* name;
    std::vector<std::string> options; // scalesim's fault options for the scale
    bool fails;                       // the scale is named in the result
    int status;                       // status in its statistics file (-1: none kept)
    int lastReached;                  // registers 1 .. lastReached reach the scale ...
    std::set<int> passedOver;         // ... except these
    int firstOnTxPort;                // from this register on they come on TxPort (0: never)
};

constexpr int kRegisters = 40;

// Every way a register send can go wrong, with what the send loop makes of it.
inline const std::vector<FaultCase>& RegisterFaults() {
    static const std::vector<FaultCase> cases = {
        {"RefusedConnection", {"--refuse"}, true, 3, 0, {}, 0},
        {"ClosedThenReconnected", {"--close-after", "10"}, false, 0, kRegisters, {}, 11},
        {"ClosedAndReconnectionRefused",
         {"--close-after", "10", "--refuse-reconnect"},
         true,
         2,
         10,
         {},
         0},
        {"ResetThenReconnected", {"--reset-after", "7"}, false, 0, kRegisters, {}, 8},
        {"ResetAndReconnectionRefused",
         {"--reset-after", "7", "--refuse-reconnect"},
         true,
         2,
         7,
         {},
         0},
        {"RetryAnsweredSixTimes", {"--retry", "12x6"}, true, 1, 11, {}, 0},
        {"RetryAnsweredFiveTimes", {"--retry", "12x5"}, false, 0, kRegisters, {}, 0},
        {"RejectedAndBadLength",
         {"--reject", "12", "--bad-length", "20"},
         false,
         0,
         kRegisters,
         {12, 20},
         0},
        {"GarbageAnsweredSixTimes", {"--garbage", "12x6"}, true, 1, 11, {}, 0},
        {"GarbageAnsweredThreeTimes", {"--garbage", "12x3"}, false, 0, kRegisters, {}, 0},
    };
    return cases;
}

// A scale that stops answering: every frame times out, every reconnection succeeds and times
// out again, until the loop gives up on the register. Slow (ten seconds per try).
inline FaultCase StalledScale() {
    return {"Stalled", {"--stall", "12"}, true, 2, 11, {}, 0};
}

inline std::string RegisterText(int number) {
    char text[40];
    std::snprintf(text, sizeof text, "AGM%06dFAULT%02d", number, number % 100);
    return text;
}

// What the scale with that master address receives for register `number`.
inline std::string WireRegister(int masterAddress, int number) {
    char address[8];
    std::snprintf(address, sizeof address, "%02d", masterAddress % 100);
    std::string wire = address + RegisterText(number);
    wire.resize(130, '0');
    return wire;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// status and sent of a statistics file; -1 for both when there is none.
struct Statistics {
    int status = -1;
    int sent = -1;
};

inline std::string StatisticsPath(int masterAddress) {
    char name[16];
    std::snprintf(name, sizeof name, "fich.%02d", masterAddress);
    return (fs::path("tmp") / name).string();
}

inline Statistics ReadStatistics(int masterAddress) {
    Statistics s;
    std::string text = ReadText(StatisticsPath(masterAddress));
    if (std::sscanf(text.c_str(), "%d;%d;", &s.status, &s.sent) != 2) s = Statistics();
    return s;
}

// The entries of a result text, which must not end with ";" or hold an empty entry.
inline std::multiset<std::string> ResultEntries(const std::string& text) {
    std::multiset<std::string> entries;
    if (text == "OK") return entries;
    std::stringstream list(text);
    std::string entry;
    while (std::getline(list, entry, ';')) {
        EXPECT_FALSE(entry.empty()) << text;
        entries.insert(entry);
    }
    EXPECT_NE(text.back(), ';') << text;
    return entries;
}

// The image a scale with that master address must get, as far as it got it: the two digits
// over the first two bytes of every complete 130-byte block of every 520-byte chunk.
inline std::string Stamped(const std::vector<uint8_t>& image, int masterAddress) {
    char address[8];
    std::snprintf(address, sizeof address, "%02d", masterAddress);
    std::string out(image.begin(), image.end());
    for (size_t chunk = 0; chunk < out.size(); chunk += 520) {
        size_t end = std::min(chunk + 520, out.size());
        for (size_t block = chunk; block + 130 <= end; block += 130)
            out.replace(block, 2, address, 2);
    }
    return out;
}

inline std::vector<uint8_t> Image(int length) {
    std::vector<uint8_t> data(static_cast<size_t>(length));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 7 + i / 520) & 0xFF);
    return data;
}

// A job's scales: simulated scales on consecutive loopback addresses of one block, each with
// its fault options, and the host's records for them.
class FaultyScales {
  public:
    FaultyScales(const std::string& block, const std::vector<std::vector<std::string>>& faults,
                 const std::vector<int>& masterAddresses)
        : masters_(masterAddresses) {
        std::vector<std::string> args = {"--journal-dir", "journals"};
        for (size_t i = 0; i < faults.size(); ++i) {
            args.push_back("--scale");
            args.push_back(block + "." + std::to_string(10 + i) + ":0:0");
            args.insert(args.end(), faults[i].begin(), faults[i].end());
        }
        sim_.reset(new support::SimulatedScales(args));
        if (!sim_->Started()) return;
        for (size_t i = 0; i < faults.size(); ++i) {
            const scalesim::ScaleEndpoint& e = sim_->Endpoint(i);
            ScaleConfig c{};
            c.MasterAddress = masters_[i];
            c.IpAddress = e.address.c_str();
            c.RxPort = e.rxPort;
            c.TxPort = e.txPort;
            c.Model = c.Display = c.Sections = c.LogsPath = "";
            records_.push_back(c);
            std::remove(StatisticsPath(masters_[i]).c_str());
        }
    }
    bool Started() const { return sim_->Started(); }
    size_t Count() const { return records_.size(); }
    const ScaleConfig& Record(size_t i) const { return records_[i]; }
    const scalesim::ScaleEndpoint& Endpoint(size_t i) const { return sim_->Endpoint(i); }
    scalesim::ScaleCounts Counts(size_t i) const { return sim_->Counts(i); }

    // RegistersSend2, so that each scale's statistics file tells what the library counted.
    std::string SendRegisters(int count) {
        MakeRegisters(count);
        return RegistersSend2(records_.data(), static_cast<int32_t>(records_.size()),
                              elements_.data(), count, 0, 0);
    }
    // RegistersSend; the send log stays on once a process has used RegistersSend2, though.
    std::string SendPlainRegisters(int count) {
        MakeRegisters(count);
        return RegistersSend(records_.data(), static_cast<int32_t>(records_.size()),
                             elements_.data(), count, 0, 0);
    }
    std::string SendImage(const std::vector<uint8_t>& image) {
        return MultiImageSendBytes(records_.data(), static_cast<int32_t>(records_.size()),
                                   image.data(), static_cast<int32_t>(image.size()), 0, 0);
    }
    // Stops every scale; their journals are complete afterwards.
    void Stop() { sim_->Stop(); }
    std::vector<support::JournalLine> Journal(size_t i) { return sim_->Journal(i); }

  private:
    void MakeRegisters(int count) {
        texts_.clear();
        elements_.clear();
        for (int n = 1; n <= count; ++n)
            texts_.push_back(RegisterText(n));
        for (const std::string& t : texts_)
            elements_.push_back(RegisterElement{t.c_str(), 0});
    }

    std::vector<int> masters_;
    std::unique_ptr<support::SimulatedScales> sim_;
    std::vector<ScaleConfig> records_;
    std::deque<std::string> texts_;
    std::vector<RegisterElement> elements_;
};

// The journal of scale i after a register job holds exactly what its case lets through, in
// order, and as many registers as the library counted in the statistics file.
inline void ExpectRegisterJournal(FaultyScales& scales, size_t i, const FaultCase& c) {
    const ScaleConfig& record = scales.Record(i);
    SCOPED_TRACE(std::string(c.name) + " at " + record.IpAddress);
    Statistics stats = ReadStatistics(record.MasterAddress);
    std::vector<support::JournalLine> journal = scales.Journal(i);
    std::vector<int> expected;
    for (int n = 1; n <= c.lastReached; ++n)
        if (!c.passedOver.count(n)) expected.push_back(n);
    if (c.status >= 0) { // a status of -1: the send log is off, there are no statistics
        EXPECT_EQ(stats.status, c.status);
        EXPECT_EQ(stats.sent, static_cast<int>(journal.size())) << "counted against journaled";
    }
    ASSERT_EQ(journal.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_TRUE(journal[k].bytes == WireRegister(record.MasterAddress, expected[k]))
            << "journal line " << k << " should be register " << expected[k];
        bool tx = c.firstOnTxPort != 0 && expected[k] >= c.firstOnTxPort;
        EXPECT_EQ(journal[k].port, tx ? record.TxPort : record.RxPort)
            << "register " << expected[k];
    }
}

// Waits (boundedly) until the process is back at the counts taken before a job: threads may
// take a moment to be gone from the system's lists after they were joined.
inline void ExpectNothingLeftBehind(const ProcessCounts& before,
                                    const HandleList& beforeList = {}) {
    ProcessCounts now = CountProcessResources();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((now.threads != before.threads || now.handles != before.handles) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = CountProcessResources();
    }
    EXPECT_EQ(now.threads, before.threads) << "threads left running";
    // On Windows one handle appears once in a process, in whichever job is running when it
    // happens, and stays: one unnamed Event, with no other handle of the job left. It is not the
    // library's nor the stand-in's (that one locks with SRW locks, which hold no handle). A run
    // of the fault matrix under Wine with the relay trace of CreateEventA/W showed its creator:
    // the threads runtime linked statically into this test program (pthread_mutex_lock, which
    // makes a mutex's wait event the first time two threads meet on it), called on a thread of
    // the simulated scales that run in this process; a small program that only makes two
    // threads meet on a std::mutex opens such an Event too. Only exactly that is let through,
    // once per process and said so; any other handle, or a second late one, fails.
    if (now.handles == before.handles + 1 && AcceptRuntimesLateEvent(beforeList)) return;
    EXPECT_EQ(now.handles, before.handles) << "handles left open:\n"
                                           << DescribeHandles() << "changed since the job began:\n"
                                           << DescribeHandleChanges(beforeList, ListHandles());
}

// Folders of the send log and statistics, and one job of each kind before the first count, so
// that what the process sets up once (the stand-in's first load, the log's first files) is not
// taken for a leak. With `log` clear the process never turns the send log on.
inline void WarmUp(bool log) {
    fs::create_directories("tmp");
    fs::remove_all(fs::path("Logs"));
    fs::create_directories(fs::path("Logs") / "SendTest");
    fs::create_directories("journals");
    FaultyScales warm("127.0.60", {{}, {"--refuse"}}, {98, 99});
    ASSERT_TRUE(warm.Started());
    if (log)
        warm.SendRegisters(3);
    else
        warm.SendPlainRegisters(3);
    warm.SendImage(Image(600));
    warm.Stop();
    // The checks as well: on Windows the test framework's first per-thread records of a thread
    // (scoped traces, results) start a watcher thread and open handles that stay.
    ExpectRegisterJournal(warm, 1, {"Warm-up", {"--refuse"}, true, log ? 3 : -1, 0, {}, 0});
    CountProcessResources();
}

// Jobs with the send log on (RegistersSend2), whose statistics tell what the library counted.
class FaultTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { WarmUp(true); }
    void SetUp() override {
        before_ = CountSteadyProcessResources();
        beforeList_ = ListHandles();
    }
    ProcessCounts before_;
    HandleList beforeList_;
};

// Jobs without the send log, for scales whose master addresses repeat.
class PlainJobTest : public FaultTest {
  protected:
    static void SetUpTestSuite() { WarmUp(false); }
};

} // namespace faults

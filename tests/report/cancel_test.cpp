// Cancelling a running job, from the host's callback and from another thread, mid-send and
// during the connection tries; and the events a host is given, a callback that throws
// included.
#include <atomic>
#include <thread>

#include "report/report_fixture.h"
#include "unanswered_scale.h"

namespace {

using faults::FaultyScales;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kScales = 64;
constexpr int kLongJob = 200; // a second of registers per scale, paced 5 ms each

// Whatever a cancel left: each scale is ok with everything, or cancelled and in the result
// text; what the report counts is exactly what the scale journaled, in order.
void ExpectCancelledJob(FaultyScales& scales, const std::string& result, const json& report) {
    EXPECT_EQ(report["cancelled"], true);
    EXPECT_EQ(report["result"], result);
    std::multiset<std::string> failed = faults::ResultEntries(result);
    ASSERT_EQ(report["scales"].size(), scales.Count());
    for (size_t i = 0; i < scales.Count(); ++i) {
        const json& scale = report["scales"][i];
        SCOPED_TRACE(scale.dump());
        const std::string address = scales.Record(i).IpAddress;
        if (scale["outcome"] == "ok") {
            EXPECT_EQ(scale["accepted"], scale["total"]);
            EXPECT_EQ(failed.count(address), 0u);
        } else {
            EXPECT_EQ(scale["outcome"], "cancelled");
            EXPECT_EQ(failed.count(address), 1u);
        }
        std::vector<support::JournalLine> journal = scales.Journal(i);
        ASSERT_EQ(scale["accepted"].get<size_t>(), journal.size());
        for (size_t k = 0; k < journal.size(); ++k)
            ASSERT_TRUE(journal[k].bytes ==
                        faults::WireRegister(scales.Record(i).MasterAddress, int(k) + 1))
                << "line " << k;
    }
}

std::vector<std::vector<std::string>> Healthy(int count) {
    return std::vector<std::vector<std::string>>(static_cast<size_t>(count));
}

std::vector<int> Masters(int count) {
    std::vector<int> masters;
    for (int i = 0; i < count; ++i)
        masters.push_back(i);
    return masters;
}

// Once scale 5 has had 40 registers accepted: cancels from inside the callback, or tells the
// other thread that it is time to cancel.
struct CancelFromCallback {
    bool fromCallback = true;
    std::atomic<bool> due{false};
    std::atomic<int> answer{-1};
    std::atomic<int64_t> at{0};
    static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void* user) {
        auto* self = static_cast<CancelFromCallback*>(user);
        if (event->kind != KESTROLAN_EVENT_PROGRESS || event->scaleIndex != 5 || event->done < 40 ||
            self->due.exchange(true))
            return;
        if (!self->fromCallback) return;
        self->at = Clock::now().time_since_epoch().count();
        self->answer = KestrolanCancel();
    }
};

class CancelMidJob : public faults::PlainJobTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelMidJob, StopsEveryScaleAndReportsWhatArrived) {
    const bool fromCallback = GetParam();
    FaultyScales scales("127.0.74", Healthy(kScales), Masters(kScales));
    ASSERT_TRUE(scales.Started());
    CancelFromCallback cancel;
    cancel.fromCallback = fromCallback;
    report_test::CallbackScope scope(CancelFromCallback::OnEvent, &cancel);
    std::thread other;
    if (!fromCallback) {
        other = std::thread([&] {
            // Mid-job by what scale 5 has had, not by the clock: a slow start must not find
            // the cancel before the first register. The time limit only ends a failing case.
            const auto limit = Clock::now() + std::chrono::seconds(60);
            while (!cancel.due && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel.at = Clock::now().time_since_epoch().count();
            cancel.answer = KestrolanCancel();
        });
    }
    std::string result = scales.SendPlainRegisters(kLongJob);
    const auto end = Clock::now();
    if (other.joinable()) other.join();
    scales.Stop();
    EXPECT_EQ(cancel.answer, 1);
    EXPECT_EQ(KestrolanCancel(), 0) << "no job runs any more";
    // The call returns once the cancel has stopped every worker: within the closing pause and
    // one register.
    const auto asked = Clock::time_point(Clock::duration(cancel.at.load()));
    EXPECT_LT(end - asked, report_test::kCancelBound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(end - asked).count() << " ms";

    json report = report_test::LastReport();
    ExpectCancelledJob(scales, result, report);
    // A second of registers each, and the cancel came well before scale 5 had them.
    EXPECT_EQ(report["scales"][5]["outcome"], "cancelled");
    EXPECT_GE(report["scales"][5]["accepted"].get<int>(), 40);
    EXPECT_LT(report["scales"][5]["accepted"].get<int>(), kLongJob);
}

INSTANTIATE_TEST_SUITE_P(FromEitherThread, CancelMidJob, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FromTheCallback"
                                                           : "FromAnotherThread");
                         });

// A scale that had everything when the cancel came stays ok and out of the result text.
struct CancelAtTheLastRegister {
    static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void*) {
        if (event->kind == KESTROLAN_EVENT_PROGRESS && event->scaleIndex == 0 &&
            event->done == event->total)
            KestrolanCancel();
    }
};

using CancelLate = faults::PlainJobTest;

TEST_F(CancelLate, AScaleThatHadEverythingStaysOk) {
    FaultyScales scales("127.0.75", {{}, {"--retry", "1x5"}}, {40, 41});
    ASSERT_TRUE(scales.Started());
    report_test::CallbackScope scope(CancelAtTheLastRegister::OnEvent, nullptr);
    std::string result = scales.SendPlainRegisters(20);
    scales.Stop();
    json report = report_test::LastReport();
    ExpectCancelledJob(scales, result, report);
    EXPECT_EQ(report["scales"][0]["outcome"], "ok");
    EXPECT_EQ(report["scales"][0]["accepted"], 20);
}

// Cancelled while a refusing scale is being connected: it is cancelled, not connect_failed,
// and the scale beside it stops with what it journaled.
struct CancelWhileConnecting {
    static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void*) {
        if (event->kind == KESTROLAN_EVENT_CONNECTING && event->scaleIndex == 0) KestrolanCancel();
    }
};

TEST_F(CancelLate, DuringTheConnectionTries) {
    FaultyScales scales("127.0.75", {{"--refuse"}, {}}, {42, 43});
    ASSERT_TRUE(scales.Started());
    report_test::CallbackScope scope(CancelWhileConnecting::OnEvent, nullptr);
    std::string result = scales.SendPlainRegisters(kLongJob);
    scales.Stop();
    json report = report_test::LastReport();
    ExpectCancelledJob(scales, result, report);
    EXPECT_EQ(report["scales"][0]["outcome"], "cancelled");
    EXPECT_EQ(report["scales"][0]["accepted"], 0);
    EXPECT_EQ(report["scales"][1]["outcome"], "cancelled");
    EXPECT_EQ(faults::ResultEntries(result).size(), 2u);
}

// A cancel while a worker waits in a call that its scale does not end: a connection try that
// nobody answers (a scale switched off), a register whose answer does not come (a stalled
// scale). The call returns within the bound the header gives, the scale cancelled with what it
// had; the worker, let go, comes back when the call does and leaves nothing open.
struct StuckWait {
    const char* name;
    bool unansweredConnect;          // scale 0 is a switched-off scale
    std::vector<std::string> faults; // else scale 0's faults
    int accepted;                    // what scale 0 has when the cancel comes
};

class CancelInAWait : public faults::PlainJobTest, public ::testing::WithParamInterface<StuckWait> {
  protected:
    // A connection try of 3 s, so that the let-go worker is back before the check of what is
    // left open; still six times the closing pause.
    void SetUp() override {
        faults::PlainJobTest::SetUp();
        KestrolanSetOption(KESTROLAN_OPTION_CONNECT_SECONDS, 3);
    }
    void TearDown() override { KestrolanSetOption(KESTROLAN_OPTION_CONNECT_SECONDS, 10); }
};

struct SeenConnecting {
    std::atomic<bool> scale0{false};
    static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void* user) {
        if (event->kind == KESTROLAN_EVENT_CONNECTING && event->scaleIndex == 0)
            static_cast<SeenConnecting*>(user)->scale0 = true;
    }
};

TEST_P(CancelInAWait, ReturnsWithinTheClosingPauseAndARegister) {
    const StuckWait& c = GetParam();
    {
        FaultyScales scales("127.0.77", {c.faults, {}}, {50, 51});
        ASSERT_TRUE(scales.Started());
        scalesim::UnansweredScale switchedOff("127.0.77.30");
        ASSERT_TRUE(switchedOff.Ready());
        std::vector<ScaleConfig> records = {scales.Record(0), scales.Record(1)};
        if (c.unansweredConnect) {
            records[0].IpAddress = switchedOff.Address().c_str();
            records[0].RxPort = records[0].TxPort = switchedOff.Port();
        }
        std::vector<std::string> texts;
        std::vector<RegisterElement> elements;
        for (int n = 1; n <= kLongJob; ++n)
            texts.push_back(faults::RegisterText(n));
        for (const std::string& text : texts)
            elements.push_back(RegisterElement{text.c_str(), 0});
        SeenConnecting seen;
        report_test::CallbackScope scope(SeenConnecting::OnEvent, &seen);
        std::atomic<int> answer{-1};
        Clock::time_point asked;
        std::thread other([&] {
            // Once scale 0 waits (by its events and its scale's counts, not by the clock), and
            // then a little longer, so that the wait is well under way.
            const auto limit = Clock::now() + std::chrono::seconds(20);
            while (Clock::now() < limit &&
                   !(c.unansweredConnect ? seen.scale0.load() : scales.Counts(0).stalled > 0))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            asked = Clock::now();
            answer = KestrolanCancel();
        });
        const std::string result =
            RegistersSend(records.data(), 2, elements.data(), kLongJob, 0, 0);
        const auto end = Clock::now();
        other.join();
        EXPECT_EQ(answer, 1);
        EXPECT_LT(end - asked, report_test::kCancelBound)
            << std::chrono::duration_cast<std::chrono::milliseconds>(end - asked).count() << " ms";
        const json report = report_test::LastReport();
        EXPECT_EQ(report["cancelled"], true);
        EXPECT_EQ(report["scales"][0]["outcome"], "cancelled");
        EXPECT_EQ(report["scales"][0]["accepted"], c.accepted);
        EXPECT_EQ(faults::ResultEntries(result).count(records[0].IpAddress), 1u) << result;
        // The healthy scale stopped too, with exactly what it journaled.
        EXPECT_EQ(report["scales"][1]["outcome"], "cancelled");
        scales.Stop();
        EXPECT_EQ(report["scales"][1]["accepted"].get<size_t>(), scales.Journal(1).size());
        EXPECT_EQ(scales.Journal(0).size(), size_t(c.unansweredConnect ? 0 : c.accepted));
    }
    // The stalled link ended with the scales; the switched-off scale's try with its time limit.
    faults::ExpectNothingLeftBehind(before_, beforeList_);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CancelInAWait,
    ::testing::Values(StuckWait{"ConnectionTryUnanswered", true, {}, 0},
                      StuckWait{"AnswerNeverComes", false, {"--stall", "3"}, 2}),
    [](const ::testing::TestParamInfo<StuckWait>& info) { return std::string(info.param.name); });

// The events of one job, per scale and for the job, on the threads the header names. The
// callback removes itself at the first event: the job keeps the one it started with.
struct ThreadedLog : report_test::EventLog {
    std::thread::id host;
    std::atomic<int> onHostThread{0}, scaleEventsOnHostThread{0};
    static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void* user) {
        auto* self = static_cast<ThreadedLog*>(user);
        if (event->kind == KESTROLAN_EVENT_JOB_STARTED) KestrolanSetEventCallback(nullptr, nullptr);
        EXPECT_EQ(event->size, int32_t(sizeof(KestrolanEvent)));
        bool host = std::this_thread::get_id() == self->host;
        if (event->scaleIndex < 0)
            self->onHostThread += host ? 1 : 0;
        else
            self->scaleEventsOnHostThread += host ? 1 : 0;
        Record(event, user);
    }
};

using Events = faults::PlainJobTest;

TEST_F(Events, SequencePerScaleAndForTheJob) {
    constexpr int kTotal = 300;
    FaultyScales scales("127.0.76", {{}, {"--refuse"}, {"--reject", "7", "--retry", "9x2"}},
                        {44, 45, 46});
    ASSERT_TRUE(scales.Started());
    ThreadedLog log;
    log.host = std::this_thread::get_id();
    report_test::CallbackScope scope(ThreadedLog::OnEvent, &log);
    std::string result = scales.SendPlainRegisters(kTotal);
    scales.Stop();
    EXPECT_EQ(result, scales.Record(1).IpAddress);

    std::vector<report_test::EventLog::Seen> job = log.Of(-1);
    ASSERT_EQ(job.size(), 2u);
    EXPECT_EQ(job[0].kind, KESTROLAN_EVENT_JOB_STARTED);
    EXPECT_EQ(job[1].kind, KESTROLAN_EVENT_JOB_FINISHED);
    EXPECT_EQ(job[1].code, 0) << "not cancelled";
    EXPECT_EQ(log.onHostThread, 2);
    EXPECT_EQ(log.scaleEventsOnHostThread, 0);
    EXPECT_EQ(log.events.front().kind, KESTROLAN_EVENT_JOB_STARTED);
    EXPECT_EQ(log.events.back().kind, KESTROLAN_EVENT_JOB_FINISHED);

    for (int i : {0, 2}) {
        SCOPED_TRACE(i);
        std::vector<report_test::EventLog::Seen> seen = log.Of(i);
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(seen[0].kind, KESTROLAN_EVENT_CONNECTING);
        EXPECT_EQ(seen[0].address, scales.Record(size_t(i)).IpAddress);
        EXPECT_EQ(seen[1].kind, KESTROLAN_EVENT_CONNECTED);
        EXPECT_EQ(seen[1].total, kTotal);
        EXPECT_EQ(seen.back().kind, KESTROLAN_EVENT_SCALE_FINISHED);
        EXPECT_EQ(seen.back().code, KESTROLAN_OUTCOME_OK);
        int progress = 0, retries = 0, passedOver = 0;
        int64_t lastDone = 0;
        for (const auto& e : seen) {
            if (e.kind == KESTROLAN_EVENT_PROGRESS) {
                if (progress++ == 0) {
                    EXPECT_EQ(e.done, 1);
                }
                EXPECT_GT(e.done, lastDone);
                lastDone = e.done;
            }
            retries += e.kind == KESTROLAN_EVENT_RETRY;
            passedOver += e.kind == KESTROLAN_EVENT_PASSED_OVER;
        }
        // The last progress comes when all are accepted; with one passed over, the count never
        // reaches the total, and only the scale's end has the final count.
        const int accepted = i == 0 ? kTotal : kTotal - 1;
        EXPECT_EQ(seen.back().done, accepted);
        EXPECT_EQ(seen.back().total, kTotal);
        if (i == 0) {
            EXPECT_EQ(lastDone, kTotal);
        }
        EXPECT_LE(lastDone, accepted);
        EXPECT_LE(progress, 102) << "at most about 100, the first and the last";
        EXPECT_EQ(retries, i == 0 ? 0 : 2);
        EXPECT_EQ(passedOver, i == 0 ? 0 : 1);
    }
    std::vector<report_test::EventLog::Seen> refused = log.Of(1);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].kind, KESTROLAN_EVENT_CONNECTING);
    EXPECT_EQ(refused[1].kind, KESTROLAN_EVENT_SCALE_FINISHED);
    EXPECT_EQ(refused[1].code, KESTROLAN_OUTCOME_CONNECT_FAILED);
}

// A C++ host whose callback throws at every event still gets its whole job.
void KESTROLAN_CALL Throwing(const KestrolanEvent*, void*) {
    throw std::runtime_error("the host's own fault");
}

TEST_F(Events, ACallbackThatThrowsDoesNotBreakTheJob) {
#if defined(_WIN32) && !defined(_WIN64)
    // The x86 tree's unwinder (DWARF tables, linked into each module) knows only its own
    // module's frames: an exception cannot cross from the host into the library at all, and
    // ends the process there (the header says so).
    GTEST_SKIP() << "an exception cannot leave a callback on 32-bit Windows";
#endif
    FaultyScales scales("127.0.76", {{}, {}}, {47, 48});
    ASSERT_TRUE(scales.Started());
    report_test::CallbackScope scope(Throwing, nullptr);
    EXPECT_EQ(scales.SendPlainRegisters(30), "OK");
    scales.Stop();
    EXPECT_EQ(scales.Journal(0).size(), 30u);
    EXPECT_EQ(scales.Journal(1).size(), 30u);
    EXPECT_EQ(report_test::LastReport()["scales"][1]["accepted"], 30);
}

TEST(Version, IsThatOfTheVersionBlock) {
    EXPECT_STREQ(KestrolanVersion(), "1.0.1.17");
}

} // namespace

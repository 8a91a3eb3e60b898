// Scales that wait for a place rather than fail: how many a job serves at once, the worker
// threads that serve them (also when threads cannot be started), and a job under the
// max-workers option against the scripted fake, as a host sees it through its callback and the
// report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake_wirex_client.h"
#include "jobs/job_options.h"
#include "link/call_watch.h"
#include "jobs/send_fixture.h"
#include "jobs/worker_admission.h"
#include "kestrolan.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

TEST(DescriptorRoom, IsTheLimitLessWhatIsOpen) {
#if defined(_WIN32)
    EXPECT_EQ(platform::DescriptorRoom(), -1) << "no small limit of sockets to count";
#else
    const int64_t before = platform::DescriptorRoom();
    ASSERT_GT(before, 5);
    int held[5];
    for (int& fd : held)
        fd = dup(0);
    EXPECT_EQ(platform::DescriptorRoom(), before - 5);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = saved.rlim_cur - static_cast<rlim_t>(before) + 25; // 25 above what was open
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(platform::DescriptorRoom(), 20);
    for (int& fd : held)
        close(fd);
    EXPECT_EQ(platform::DescriptorRoom(), 25);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
#endif
}

#if defined(__linux__)
// How many descriptors this process's table holds now, as the system reports it.
int64_t DescriptorTableSize() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("FDSize:", 0) == 0) return std::atoll(line.c_str() + 7);
    return -1;
}
#endif

TEST(DescriptorRoom, ReservingGrowsTheTableUpToTheLimitAndLeavesNothingOpen) {
#if defined(__linux__)
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int64_t size = DescriptorTableSize();
    ASSERT_GT(size, 0);
    const int64_t wanted = size * 4;
    rlimit raised = saved;
    raised.rlim_cur = saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    const int64_t room = platform::DescriptorRoom();
    if (room >= 0 && room < wanted + 100) {
        setrlimit(RLIMIT_NOFILE, &saved);
        GTEST_SKIP() << "the hard limit leaves no room for the table to grow";
    }
    platform::ReserveDescriptors(wanted);
    EXPECT_GE(DescriptorTableSize(), wanted);
    EXPECT_EQ(platform::DescriptorRoom(), room) << "a descriptor was left open";

    // More than the limit allows: the table grows as far as the limit.
    const int64_t limit = DescriptorTableSize() * 2 + 10;
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    if (lowered.rlim_cur > saved.rlim_max) lowered.rlim_cur = saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int64_t lowRoom = platform::DescriptorRoom();
    platform::ReserveDescriptors(limit * 100);
    EXPECT_GE(DescriptorTableSize(), static_cast<int64_t>(lowered.rlim_cur));
    EXPECT_EQ(platform::DescriptorRoom(), lowRoom);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
#else
    platform::ReserveDescriptors(100000); // nothing to grow; nothing may break
#endif
}

TEST(WorkerPlaces, TheSmallestLimitHoldsAndThereIsAlwaysOne) {
    const int64_t none = -1;
    const int64_t room84 = kReservedDescriptors + 20; // twenty descriptors beside the reserve
    struct Case {
        int32_t scales, maxWorkers;
        int64_t room, perWorker;
        int32_t places;
    } cases[] = {
        {8, 0, none, 2, 8},          // no limit at all
        {8, 2, none, 2, 2},          // the host's option
        {8, 100000, none, 2, 8},     // an option above the scales
        {100, 0, room84, 2, 10},     // the descriptors: a socket and a log file each
        {100, 0, room84, 1, 20},     // a socket each
        {100, 5, room84, 2, 5},      // the option below the descriptors
        {100, 0, 0, 2, 1},           // no room: one at a time, never none
        {100, 0, 10, 1, 1},          // room below the reserve
        {5, 0, 100000, 2, 5},        // room to spare
        {0, 0, none, 2, 0},          // no scale
        {20500, 0, 20000, 1, 19936}, // 20,000 - 64
        {20500, 0, 20000, 2, 9968},  // (20,000 - 64) / 2
        {20500, 0, 20000, 0, 19936}, // a count below 1 reads as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkerPlaces(c.scales, c.maxWorkers, c.room, c.perWorker), c.places)
            << c.scales << " scales, option " << c.maxWorkers << ", room " << c.room << ", "
            << c.perWorker << " each";
}

// --- the worker threads ---------------------------------------------------------------------

// Threads that start until `startsAllowed` of them have been asked for.
constexpr int kAlways = 1 << 30;
constexpr int kPlatformThreads = -2;
std::atomic<int> startsAllowed{kAlways};
platform::Thread* LimitedStart(platform::ThreadRoutine routine, void* argument, size_t stack) {
    if (startsAllowed.fetch_sub(1) <= 0) return nullptr;
    return platform::StartThread(routine, argument, stack);
}

struct Served {
    std::mutex lock;
    std::vector<int> times;              // per scale: how often it was served
    std::vector<std::thread::id> thread; // per scale: the thread that served it
    std::atomic<int> running{0}, mostRunning{0};
    explicit Served(int count) : times(count, 0), thread(count) {}
};

bool ServeOne(void* context, int32_t scale) {
    Served& served = *static_cast<Served*>(context);
    int now = served.running.fetch_add(1) + 1;
    int seen = served.mostRunning.load();
    while (now > seen && !served.mostRunning.compare_exchange_weak(seen, now)) {
    }
    {
        std::lock_guard<std::mutex> guard(served.lock);
        ++served.times[scale];
        served.thread[scale] = std::this_thread::get_id();
    }
    // Long enough that workers overlap, so a place too many would be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    served.running.fetch_sub(1);
    return true;
}

TEST(ServeScales, EveryScaleOnceAndNeverMoreAtOnceThanThePlaces) {
    struct Case {
        const char* what;
        int count, places, allowed;
        int threads; // worker threads the job gets
    } cases[] = {
        {"a place each", 64, 64, -1, 64},
        {"two places", 40, 2, -1, 2},
        {"one place", 5, 1, -1, 1},
        {"places beyond the scales", 3, 10, -1, 3},
        {"threads run out", 50, 50, 7, 7},
        {"threads run out below the places", 50, 20, 3, 3},
        {"not a single thread", 6, 4, 0, 0},
        {"the platform's own threads", 300, 300, kPlatformThreads, 300},
        {"the platform's own threads, fewer places", 300, 40, kPlatformThreads, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Served served(c.count);
        startsAllowed.store(c.allowed < 0 ? kAlways : c.allowed);
        // No starter of the test's: the platform's threads, on stacks reserved together.
        ThreadStarter start = c.allowed == kPlatformThreads ? nullptr : LimitedStart;
        WorkerFigures figures = ServeScales(c.count, c.places, ServeOne, &served,
                                            c.allowed == kPlatformThreads ? 256 * 1024 : 0, start);
        startsAllowed.store(kAlways);
        EXPECT_EQ(served.times, std::vector<int>(c.count, 1));
        EXPECT_LE(served.mostRunning.load(), std::min(c.places, c.count));
        EXPECT_EQ(figures.places, std::min(c.places, c.count));
        EXPECT_EQ(figures.threads, c.threads);
        // A scale waited unless it was the first of a thread of its own (or, with no thread at
        // all, the first the job's thread served).
        EXPECT_EQ(figures.waited, c.count - std::max(c.threads, 1));
        if (figures.waited > 0) {
            EXPECT_GT(figures.longestWaitSeconds, 0.0);
        }
        if (c.threads == 0) {
            for (const std::thread::id& id : served.thread)
                EXPECT_EQ(id, std::this_thread::get_id());
        } else {
            for (const std::thread::id& id : served.thread)
                EXPECT_NE(id, std::this_thread::get_id()) << "scales run on worker threads";
        }
    }
}

// --- a job under the max-workers option -----------------------------------------------------

// What the host's callback sees: scales between their first event and their last, and each
// scale's events with the thread they came on.
struct HostView {
    std::mutex lock;
    int inFlight = 0, mostInFlight = 0;
    std::map<int, std::vector<int>> kinds;
    std::map<int, std::vector<std::thread::id>> threads;
};

void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void* user) {
    HostView& view = *static_cast<HostView*>(user);
    std::lock_guard<std::mutex> guard(view.lock);
    if (event->scaleIndex < 0) return;
    view.kinds[event->scaleIndex].push_back(event->kind);
    view.threads[event->scaleIndex].push_back(std::this_thread::get_id());
    if (event->kind == KESTROLAN_EVENT_CONNECTING)
        view.mostInFlight = std::max(view.mostInFlight, ++view.inFlight);
    if (event->kind == KESTROLAN_EVENT_SCALE_FINISHED) --view.inFlight;
}

class MaxWorkersJob : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
        fake.SetSendDelay(3); // workers overlap, so a third one at once would be seen
        KestrolanSetEventCallback(OnEvent, &view);
    }
    void TearDown() override {
        KestrolanSetEventCallback(nullptr, nullptr);
        KestrolanSetOption(KESTROLAN_OPTION_MAX_WORKERS, 0);
        fake.SetSendDelay(0);
    }
    FakeWirex fake;
    HostView view;
};

TEST_F(MaxWorkersJob, TwoAtOnceOverEightScalesAllOk) {
    send_test::Job job;
    for (int i = 0; i < 8; ++i)
        job.AddScale({i + 1, "10.0.1." + std::to_string(i + 1)});
    for (int i = 0; i < 4; ++i)
        job.AddRegister("AGM" + std::to_string(1000 + i));
    ASSERT_EQ(KestrolanSetOption(KESTROLAN_OPTION_MAX_WORKERS, 2), 0);
    EXPECT_STREQ(
        RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(), job.RegisterCount(), 0, 0),
        "OK");
    EXPECT_LE(view.mostInFlight, 2);
    EXPECT_EQ(fake.CallsOf("SendRegisterEx2").size(), 32u) << "every scale got every register";

    // Each scale's events come from one thread, from its first try to its end.
    ASSERT_EQ(view.kinds.size(), 8u);
    for (auto& [scale, kinds] : view.kinds) {
        SCOPED_TRACE(scale);
        EXPECT_EQ(kinds.front(), KESTROLAN_EVENT_CONNECTING);
        EXPECT_EQ(kinds.back(), KESTROLAN_EVENT_SCALE_FINISHED);
        const std::vector<std::thread::id>& threads = view.threads[scale];
        EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()),
                  static_cast<long>(threads.size()));
    }

    nlohmann::json report = nlohmann::json::parse(KestrolanLastReport());
    EXPECT_EQ(report["workers"]["places"], 2);
    EXPECT_EQ(report["workers"]["threads"], 2);
    EXPECT_EQ(report["workers"]["waited"], 6);
    EXPECT_GT(report["workers"]["longest_wait_seconds"].get<double>(), 0.0);
    for (const nlohmann::json& scale : report["scales"])
        EXPECT_EQ(scale["outcome"], "ok");

    // Without the option every scale has its place at once.
    ASSERT_EQ(KestrolanSetOption(KESTROLAN_OPTION_MAX_WORKERS, 0), 0);
    EXPECT_STREQ(
        RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(), job.RegisterCount(), 0, 0),
        "OK");
    report = nlohmann::json::parse(KestrolanLastReport());
    EXPECT_EQ(report["workers"]["places"], 8);
    EXPECT_EQ(report["workers"]["waited"], 0);
}

// A worker that waits in a call (scale 1 here) is let go once the policy says it is due, and
// the job returns without it; when it is not due, the job waits for it. A let-go thread, back
// from its call, touches nothing of the job and is joined by a later ServeScales.
struct StuckCall {
    CallWatch watches[3];
    std::atomic<bool> due{false}, release{false};
    std::atomic<bool> backFromCall{false}; // the let-go worker's call returned
    std::atomic<int> served{0};
    static bool Serve(void* context, int32_t scale) {
        auto& stuck = *static_cast<StuckCall*>(context);
        if (scale == 1) {
            CallWatch& watch = stuck.watches[1];
            watch.Enter();
            while (!stuck.release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!watch.Leave()) {
                stuck.backFromCall = true; // the test's own record; a job's would be gone
                return false;
            }
        }
        stuck.served.fetch_add(1);
        return true;
    }
    static bool Due(void* context) { return static_cast<StuckCall*>(context)->due.load(); }
    static bool LetGo(void* context, int32_t scale) {
        return static_cast<StuckCall*>(context)->watches[scale].LetGo();
    }
};

TEST(ServeScales, LetsGoOfAWorkerInACallOnlyWhenDue) {
    for (bool due : {true, false}) {
        SCOPED_TRACE(due ? "due" : "not due");
        StuckCall stuck;
        stuck.due = due;
        WorkerLetGoPolicy policy;
        policy.due = StuckCall::Due;
        policy.letGo = StuckCall::LetGo;
        policy.context = &stuck;
        std::thread releaser;
        if (!due)
            releaser = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                stuck.release = true;
            });
        ServeScales(3, 3, StuckCall::Serve, &stuck, 0, nullptr, &policy);
        EXPECT_EQ(stuck.watches[1].WasLetGo(), due);
        EXPECT_EQ(stuck.served.load(), due ? 2 : 3);
        if (releaser.joinable()) releaser.join();
        stuck.release = true;
        // The let-go thread returns from its call at once, and is joined here where its stack
        // is a reserved one.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (due && !stuck.backFromCall && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(stuck.backFromCall.load(), due);
        while (ReapLetGoWorkers() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(ReapLetGoWorkers(), 0);
        EXPECT_EQ(stuck.served.load(), due ? 2 : 3) << "a let-go worker serves nothing more";
    }
}

// A worker let go while the job waits for an earlier one (scale 10 in a call while scale 8 is
// slow, both past the starters) is kept with the let-go threads: its stack outlives it.
struct LetGoBehindASlowOne {
    CallWatch watch;
    std::atomic<bool> release{false}, backFromCall{false};
    static bool Serve(void* context, int32_t scale) {
        auto& self = *static_cast<LetGoBehindASlowOne*>(context);
        if (scale == 8) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (scale != 10) return true;
        self.watch.Enter();
        while (!self.release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!self.watch.Leave()) {
            self.backFromCall = true; // let go: nothing more of the job is touched
            return false;
        }
        return true;
    }
    static bool Due(void*) { return true; }
    static bool LetGo(void* context, int32_t scale) {
        return scale == 10 && static_cast<LetGoBehindASlowOne*>(context)->watch.LetGo();
    }
};

// Where the job reserves the workers' stacks (POSIX, not under the thread checker) a let-go
// thread is kept until it has ended; where the system owns each stack only its handle is closed.
bool JobReservesStacks() {
    platform::ThreadStacks* stacks = platform::ReserveThreadStacks(1, 0);
    platform::ReleaseThreadStacks(stacks);
    return stacks != nullptr;
}

TEST(ServeScales, AWorkerLetGoWhileAnEarlierOneIsWaitedForIsKept) {
    LetGoBehindASlowOne stuck;
    WorkerLetGoPolicy policy;
    policy.due = LetGoBehindASlowOne::Due;
    policy.letGo = LetGoBehindASlowOne::LetGo;
    policy.context = &stuck;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ServeScales(12, 12, LetGoBehindASlowOne::Serve, &stuck, 0, nullptr, &policy);
    EXPECT_TRUE(stuck.watch.WasLetGo());
    EXPECT_EQ(ReapLetGoWorkers(), JobReservesStacks() ? 1 : 0)
        << "the let-go worker is still in its call, and kept";
    stuck.release = true;
    while (!stuck.backFromCall && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (ReapLetGoWorkers() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ReapLetGoWorkers(), 0);
}

// Failed scales are named exactly, also those that waited for a place.
TEST_F(MaxWorkersJob, TheResultNamesExactlyTheFailedScales) {
    send_test::Job job;
    for (int i = 0; i < 6; ++i)
        job.AddScale({i + 1, "10.0.2." + std::to_string(i + 1)});
    job.AddRegister("AGM1000");
    fake.Script("ClientConnectEx2", "10.0.2.2", {}, -1);
    fake.Script("ClientConnectEx2", "10.0.2.6", {}, -1);
    ASSERT_EQ(KestrolanSetOption(KESTROLAN_OPTION_MAX_WORKERS, 1), 0);
    std::string result =
        RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(), job.RegisterCount(), 0, 0);
    EXPECT_EQ(result, "10.0.2.2;10.0.2.6") << "one at a time, so in index order";
    nlohmann::json report = nlohmann::json::parse(KestrolanLastReport());
    EXPECT_EQ(report["workers"]["waited"], 5);
    std::vector<std::string> outcomes;
    for (const nlohmann::json& scale : report["scales"])
        outcomes.push_back(scale["outcome"]);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "connect_failed", "ok", "ok", "ok",
                                                  "connect_failed"}));
}

} // namespace

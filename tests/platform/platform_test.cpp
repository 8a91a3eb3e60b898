// The rest of the platform layer's promises that the jobs rely on.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <algorithm>
#include <cstdint>
#include <thread>
#if !defined(_WIN32)
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The POSIX build sets the code page and the default locale itself; the Windows build takes
// them from the environment it runs in.
bool IsPosixBuild() {
    return platform::kPathSeparator == '/';
}

constexpr uint32_t kEnglishUs = 0x0409;
constexpr uint32_t kSpanish = 0x0C0A;
constexpr uint32_t kChinese = 0x0804;

unsigned long ReadLocale(void* result) {
    *static_cast<uint32_t*>(result) = platform::ThreadLocale();
    return 0;
}

uint32_t LocaleOfNewThread() {
    uint32_t locale = 0;
    platform::Thread* thread = platform::StartThread(ReadLocale, &locale);
    EXPECT_NE(thread, nullptr);
    platform::JoinThread(thread);
    return locale;
}

TEST(CodePage, DefaultsTo1252AndTestsCanSetIt) {
    if (!IsPosixBuild()) GTEST_SKIP() << "the code page comes from the environment here";
    EXPECT_EQ(platform::AnsiCodePage(), 1252u);
    platform::SetAnsiCodePageForTest(936);
    EXPECT_EQ(platform::AnsiCodePage(), 936u);
    platform::SetAnsiCodePageForTest(1252);
}

TEST(ThreadLocale, IsPerThreadAndNewThreadsStartWithTheDefault) {
    const uint32_t original = platform::ThreadLocale();
    if (IsPosixBuild()) {
        EXPECT_EQ(original, kEnglishUs);
    }
    const uint32_t fresh = LocaleOfNewThread();

    platform::SetThreadLocale(kChinese);
    EXPECT_EQ(platform::ThreadLocale(), kChinese);
    // The creator's locale does not pass to a new thread.
    EXPECT_EQ(LocaleOfNewThread(), fresh);

    platform::SetThreadLocale(original);
    EXPECT_EQ(platform::ThreadLocale(), original);
}

TEST(ThreadLocale, TestsCanSetTheDefault) {
    if (!IsPosixBuild()) GTEST_SKIP() << "the default locale comes from the environment here";
    platform::SetDefaultThreadLocaleForTest(kSpanish);
    EXPECT_EQ(LocaleOfNewThread(), kSpanish);
    platform::SetDefaultThreadLocaleForTest(kEnglishUs);
    EXPECT_EQ(LocaleOfNewThread(), kEnglishUs);
}

void ExpectSane(const platform::DateTime& t) {
    EXPECT_GE(t.year, 2024);
    EXPECT_LE(t.year, 2200);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_GE(t.hour, 0);
    EXPECT_LE(t.hour, 23);
    EXPECT_GE(t.minute, 0);
    EXPECT_LE(t.minute, 59);
    EXPECT_GE(t.second, 0);
    EXPECT_LE(t.second, 60);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LE(t.millisecond, 999);
}

// Minutes since the epoch of a broken-down UTC time, by the days-from-civil rule.
long long MinutesSinceEpoch(int year, int month, int day, int hour, int minute) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yoe = year - era * 400;
    const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097 + doe - 719468;
    return (days * 24 + hour) * 60 + minute;
}

TEST(Clock, UtcAndLocalTimesAreSane) {
    const platform::DateTime utc = platform::UtcNow();
    const platform::DateTime local = platform::LocalNow();
    ExpectSane(utc);
    ExpectSane(local);
    const long long now = static_cast<long long>(std::time(nullptr)) / 60;
    EXPECT_LE(
        std::llabs(MinutesSinceEpoch(utc.year, utc.month, utc.day, utc.hour, utc.minute) - now), 2);
    // Local time is within a day of UTC whatever the zone.
    const long long offset =
        MinutesSinceEpoch(local.year, local.month, local.day, local.hour, local.minute) -
        MinutesSinceEpoch(utc.year, utc.month, utc.day, utc.hour, utc.minute);
    EXPECT_LE(std::llabs(offset), 14 * 60 + 2);
}

TEST(Clock, PerformanceCounterRuns) {
    EXPECT_GT(platform::PerformanceFrequency(), 0);
    const int64_t before = platform::PerformanceCounter();
    platform::SleepMilliseconds(20);
    const int64_t elapsed = platform::PerformanceCounter() - before;
    // At least the 20 ms slept, give or take a timer tick.
    EXPECT_GE(elapsed * 1000, platform::PerformanceFrequency() * 15);
}

struct Counted {
    std::atomic<int>* ended;
    int* shared;
    platform::Lock* lock;
};

unsigned long CountUnderLock(void* argument) {
    auto* counted = static_cast<Counted*>(argument);
    platform::SleepMilliseconds(10);
    for (int i = 0; i < 1000; ++i) {
        platform::LockGuard guard(*counted->lock);
        ++*counted->shared;
    }
    counted->ended->fetch_add(1);
    return 1;
}

TEST(Threads, JoinThreadsWaitsForMoreThan64) {
    // One wait of the system covers at most 64 handles; the layer must wait for all of them.
    constexpr int kThreads = 100;
    std::atomic<int> ended{0};
    int shared = 0;
    platform::Lock lock;
    Counted counted{&ended, &shared, &lock};
    std::vector<platform::Thread*> threads;
    for (int i = 0; i < kThreads; ++i) {
        platform::Thread* thread = platform::StartThread(CountUnderLock, &counted);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    platform::JoinThreads(threads.data(), kThreads);
    EXPECT_EQ(ended.load(), kThreads);
    EXPECT_EQ(shared, kThreads * 1000);
}

// --- stacks reserved in one block -----------------------------------------------------------

constexpr size_t kBlockStackBytes = 256 * 1024;

#if defined(_WIN32)
TEST(ThreadStacks, WindowsThreadsKeepTheSystemsStacks) {
    EXPECT_EQ(platform::ReserveThreadStacks(300, kBlockStackBytes), nullptr);
}
#else
// The thread checker's build keeps the system's stacks (its state is too large for a slot).
#if defined(__SANITIZE_THREAD__)
#define SKIP_WITHOUT_BLOCK_STACKS() GTEST_SKIP() << "no reserved stacks under the thread checker"
#else
#define SKIP_WITHOUT_BLOCK_STACKS() (void)0
#endif

struct StackUse {
    std::atomic<int>* ended;
    uintptr_t deepest = 0; // the lowest address this thread wrote
    uintptr_t highest = 0; // an address near the top of its stack
};

unsigned long UseMostOfTheStack(void* argument) {
    auto* use = static_cast<StackUse*>(argument);
    volatile char top = 1;
    // Three quarters of the stack, written through: a slot smaller than asked would overrun.
    volatile char buffer[kBlockStackBytes * 3 / 4];
    for (size_t i = 0; i < sizeof buffer; i += 512)
        buffer[i] = static_cast<char>(i);
    use->deepest = reinterpret_cast<uintptr_t>(&buffer[0]);
    use->highest = reinterpret_cast<uintptr_t>(&top);
    use->ended->fetch_add(1);
    return 0;
}

TEST(ThreadStacks, EveryThreadOfTheBlockRunsOnAStackOfItsOwn) {
    SKIP_WITHOUT_BLOCK_STACKS();
    platform::ThreadStacks* stacks = platform::ReserveThreadStacks(300, kBlockStackBytes);
    ASSERT_NE(stacks, nullptr);
    constexpr int kThreads = 300;
    std::atomic<int> ended{0};
    std::vector<StackUse> uses(kThreads, StackUse{&ended});
    // Started from several threads at once, as the job's starters do.
    std::vector<std::thread> starters;
    std::vector<platform::Thread*> started(kThreads, nullptr);
    for (int s = 0; s < 4; ++s)
        starters.emplace_back([&, s] {
            for (int i = s; i < kThreads; i += 4)
                started[i] = platform::StartThreadOnStack(stacks, i, UseMostOfTheStack, &uses[i]);
        });
    for (std::thread& starter : starters)
        starter.join();
    for (platform::Thread* thread : started)
        ASSERT_NE(thread, nullptr);
    platform::JoinThreads(started.data(), kThreads);
    EXPECT_EQ(ended.load(), kThreads);
    // No two threads' stacks overlap.
    std::vector<std::pair<uintptr_t, uintptr_t>> spans;
    for (const StackUse& use : uses)
        spans.emplace_back(use.deepest, use.highest);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_LT(spans[i - 1].second, spans[i].first) << "thread stacks " << i - 1 << " and " << i;
    EXPECT_EQ(platform::StartThreadOnStack(stacks, kThreads, UseMostOfTheStack, &uses[0]), nullptr)
        << "a slot beyond the block";
    platform::ReleaseThreadStacks(stacks);
}

// Where the overflowing thread got to, kept where the parent can read it after the child died.
struct Reach {
    uintptr_t stackLow;
    uintptr_t deepest;
};

__attribute__((noinline)) int Descend(Reach* reach, int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    // Volatile: each frame's store must happen, not only the last one's.
    *static_cast<volatile uintptr_t*>(&reach->deepest) = reinterpret_cast<uintptr_t>(&frame[0]);
    if (depth > (1 << 20)) return 0;             // a gigabyte down: far beyond any stack here
    return Descend(reach, depth + 1) + frame[0]; // not a tail call: every frame stays
}

unsigned long Overflow(void* argument) {
    auto* reach = static_cast<Reach*>(argument);
    pthread_attr_t attributes;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &low, &size);
        pthread_attr_destroy(&attributes);
    }
    reach->stackLow = reinterpret_cast<uintptr_t>(low);
    return static_cast<unsigned long>(Descend(reach, 0));
}

TEST(ThreadStacks, AnOverflowStopsAtItsGuardPageNotInTheNextStack) {
    SKIP_WITHOUT_BLOCK_STACKS();
    auto* reach = static_cast<Reach*>(
        mmap(nullptr, sizeof(Reach), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(reach, MAP_FAILED);
    pid_t child = fork();
    if (child == 0) {
        // Slot 1: slot 0's stack lies right below its guard page.
        platform::ThreadStacks* stacks = platform::ReserveThreadStacks(2, kBlockStackBytes);
        if (!stacks) _exit(93);
        platform::Thread* thread = platform::StartThreadOnStack(stacks, 1, Overflow, reach);
        if (!thread) _exit(94);
        platform::JoinThread(thread);
        _exit(0); // not reached: the overflow ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Killed by the fault, or ended by a sanitizer that reported it.
    EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 93 ||
                                       WEXITSTATUS(status) == 94))
        << "the overflowing thread did not end the process (status " << status << ")";
    ASSERT_NE(reach->stackLow, 0u);
    EXPECT_GE(reach->deepest + 2048, reach->stackLow) << "the thread wrote below its own stack";
    munmap(reach, sizeof(Reach));
}
#endif

} // namespace

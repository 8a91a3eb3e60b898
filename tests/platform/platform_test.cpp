// The rest of the platform layer's promises that the jobs rely on.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <vector>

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

} // namespace

// A host whose threads carry more thread-local storage than a worker's stack holds: the system
// puts it on every thread's stack, so a thread on a reserved stack of that size cannot start.
// The workers must start all the same, on stacks of the system's.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/platform.h"

// Static thread-local storage of 512 KB in every thread of this program (outside the unnamed
// namespace and written through a volatile pointer, so that the compiler keeps it).
thread_local char hostScratch[512 * 1024];

namespace {

constexpr size_t kWorkerStack = 256 * 1024;

struct Counted {
    std::atomic<int> ran{0};
};

unsigned long TouchTheScratch(void* argument) {
    volatile char* scratch = hostScratch;
    scratch[0] = 1;
    scratch[sizeof hostScratch - 1] = 1;
    static_cast<Counted*>(argument)->ran.fetch_add(1);
    return 0;
}

TEST(ThreadStacks, ThreadsStartWhenTheHostsThreadStorageDoesNotFitTheBlock) {
    constexpr int kThreads = 40;
    platform::ThreadStacks* stacks = platform::ReserveThreadStacks(kThreads, kWorkerStack);
    Counted counted;
    std::vector<platform::Thread*> threads;
    for (int i = 0; i < kThreads; ++i) {
        platform::Thread* thread =
            stacks ? platform::StartThreadOnStack(stacks, i, TouchTheScratch, &counted)
                   : platform::StartThread(TouchTheScratch, &counted, kWorkerStack);
        ASSERT_NE(thread, nullptr) << "thread " << i;
        threads.push_back(thread);
    }
    platform::JoinThreads(threads.data(), kThreads);
    platform::ReleaseThreadStacks(stacks);
    EXPECT_EQ(counted.ran.load(), kThreads);
}

} // namespace

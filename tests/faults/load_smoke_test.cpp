// A small load: more scales than one wait covers, each sent a few registers in one job. The
// full-size loads are benchmarks (bench/load).
#include "faults/faults_fixture.h"

#ifndef FAULTS_LOAD_SCALES
#define FAULTS_LOAD_SCALES 200
#endif

namespace {

using faults::FaultyScales;
using faults::PlainJobTest;

constexpr int kLoadRegisters = 20;

void RunLargeJob(const std::vector<int>& masters);

TEST_F(PlainJobTest, EveryScaleOfALargeJobGetsEveryRegister) {
    // Master addresses repeat past 100: without the send log, nothing is kept by address.
    std::vector<int> masters;
    for (int i = 0; i < FAULTS_LOAD_SCALES; ++i)
        masters.push_back(i % 100);
    // Twice: the first job with this many workers at once is also the first to contend for
    // the locks of the communication library and of the threads runtime, which make their
    // wait objects then and keep them. Whatever a job leaks, the second one leaks again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("job " + std::to_string(round + 1));
        ProcessCounts before = CountSteadyProcessResources();
        HandleList beforeList = ListHandles();
        RunLargeJob(masters);
        if (round == 1) faults::ExpectNothingLeftBehind(before, beforeList);
    }
}

void RunLargeJob(const std::vector<int>& masters) {
    {
        FaultyScales scales("127.0.66", std::vector<std::vector<std::string>>(masters.size()),
                            masters);
        ASSERT_TRUE(scales.Started());
        EXPECT_EQ(std::string(scales.SendPlainRegisters(kLoadRegisters)), "OK");
        scales.Stop();
        for (size_t i = 0; i < masters.size(); ++i) {
            std::vector<support::JournalLine> journal = scales.Journal(i);
            ASSERT_EQ(journal.size(), static_cast<size_t>(kLoadRegisters)) << "scale " << i;
            for (int n = 1; n <= kLoadRegisters; ++n)
                EXPECT_TRUE(journal[static_cast<size_t>(n - 1)].bytes ==
                            faults::WireRegister(masters[i], n))
                    << "scale " << i << " register " << n;
        }
    }
}

} // namespace

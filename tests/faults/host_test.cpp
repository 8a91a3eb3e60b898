// A host process sending to many scales at once, a third of which fail, each in its own way,
// while the others lose links, get retries and reject registers on the way.
#include "faults/faults_fixture.h"

#ifndef FAULTS_HOST_SCALES
#define FAULTS_HOST_SCALES 64
#endif

namespace {

using faults::FaultCase;
using faults::FaultTest;
using faults::FaultyScales;

TEST_F(FaultTest, ManyScalesOfWhichAThirdFailInDifferentWays) {
    std::vector<const FaultCase*> failing, passing;
    for (const FaultCase& c : faults::RegisterFaults())
        (c.fails ? failing : passing).push_back(&c);
    const FaultCase healthy{"Healthy", {}, false, 0, faults::kRegisters, {}, 0};
    passing.push_back(&healthy);

    std::vector<const FaultCase*> cases;
    std::vector<std::vector<std::string>> options;
    std::vector<int> masters;
    for (int i = 0; i < FAULTS_HOST_SCALES; ++i) {
        const std::vector<const FaultCase*>& kinds = i % 3 == 2 ? failing : passing;
        cases.push_back(kinds[static_cast<size_t>(i / 3) % kinds.size()]);
        options.push_back(cases.back()->options);
        masters.push_back(i);
    }
    // Twice, the second checked for leftovers: the first job with this many workers at once
    // is also the first to contend for some locks of the communication library and of the
    // system, which make their wait objects (and under Wine a helper thread) then and keep
    // them. Whatever a job leaks, the second one leaks again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("job " + std::to_string(round + 1));
        ProcessCounts before = CountSteadyProcessResources();
        HandleList beforeList = ListHandles();
        {
            FaultyScales scales("127.0.64", options, masters);
            ASSERT_TRUE(scales.Started());
            std::multiset<std::string> expected;
            for (size_t i = 0; i < cases.size(); ++i)
                if (cases[i]->fails) expected.insert(scales.Record(i).IpAddress);
            EXPECT_EQ(faults::ResultEntries(scales.SendRegisters(faults::kRegisters)), expected);
            scales.Stop();
            for (size_t i = 0; i < cases.size(); ++i)
                faults::ExpectRegisterJournal(scales, i, *cases[i]);
        }
        if (round == 1) faults::ExpectNothingLeftBehind(before, beforeList);
    }

    // The same scales once more, all healthy now: nothing of the failed jobs lingers in the
    // next one.
    ProcessCounts before = CountSteadyProcessResources();
    HandleList beforeList = ListHandles();
    {
        FaultyScales scales("127.0.64", std::vector<std::vector<std::string>>(masters.size()),
                            masters);
        ASSERT_TRUE(scales.Started());
        EXPECT_EQ(std::string(scales.SendRegisters(faults::kRegisters)), "OK");
        scales.Stop();
        for (size_t i = 0; i < masters.size(); ++i)
            faults::ExpectRegisterJournal(scales, i, healthy);
    }
    faults::ExpectNothingLeftBehind(before, beforeList);
}

} // namespace

// A scale that stops answering in the middle of a register send and of an image: slow, as each
// unanswered frame takes the full time limit of the communication library.
#include "faults/faults_fixture.h"

namespace {

using faults::FaultTest;
using faults::FaultyScales;

TEST_F(FaultTest, StalledScaleIsNamedAndKeepsWhatItAccepted) {
    const faults::FaultCase c = faults::StalledScale();
    {
        FaultyScales scales("127.0.63", {c.options, {}}, {31, 32});
        ASSERT_TRUE(scales.Started());
        EXPECT_EQ(scales.SendRegisters(faults::kRegisters), scales.Record(0).IpAddress);
        scales.Stop();
        faults::ExpectRegisterJournal(scales, 0, c);
        faults::ExpectRegisterJournal(scales, 1,
                                      {"Healthy", {}, false, 0, faults::kRegisters, {}, 0});
        // Each reconnection is made and then stalls again, until the loop gives up on the
        // register.
        EXPECT_GT(scales.Counts(0).connections, 1);
        EXPECT_GT(scales.Counts(0).stalled, 0);
    }
    faults::ExpectNothingLeftBehind(before_);
}

} // namespace

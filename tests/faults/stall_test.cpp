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
    faults::ExpectNothingLeftBehind(before_, beforeList_);
}

} // namespace

TEST_F(FaultTest, ScaleThatStallsDuringAnImageIsNamedWithWhatItAccepted) {
    {
        FaultyScales scales("127.0.63", {{"--stall", "4"}, {}}, {33, 34});
        ASSERT_TRUE(scales.Started());
        const std::vector<uint8_t> image = faults::Image(520 * 6);
        EXPECT_EQ(scales.SendImage(image),
                  std::string("{-1}{") + scales.Record(0).IpAddress + "}{1560#3120#}");
        scales.Stop();
        std::string received;
        for (const support::JournalLine& line : scales.Journal(0))
            received += line.bytes;
        EXPECT_TRUE(received == faults::Stamped(image, 33).substr(0, 3 * 520));
        received.clear();
        for (const support::JournalLine& line : scales.Journal(1))
            received += line.bytes;
        EXPECT_TRUE(received == faults::Stamped(image, 34));
        EXPECT_GT(scales.Counts(0).connections, 1);
    }
    faults::ExpectNothingLeftBehind(before_, beforeList_);
}

// One misbehaving scale beside a healthy one, for every fault of the send loop and of the image
// loop, through the stand-in communication library over loopback.
#include "faults/faults_fixture.h"

namespace {

using faults::FaultCase;
using faults::FaultTest;
using faults::FaultyScales;

class RegisterFaults : public FaultTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RegisterFaults, ResultJournalAndCountsAgree) {
    const FaultCase& c = faults::RegisterFaults()[GetParam()];
    const int index = static_cast<int>(GetParam());
    {
        // The healthy scale beside it gets everything whatever happens to its neighbour.
        const FaultCase healthy{"Healthy", {}, false, 0, faults::kRegisters, {}, 0};
        FaultyScales scales("127.0.61", {c.options, {}}, {10 + index, 50 + index});
        ASSERT_TRUE(scales.Started());
        std::string result = scales.SendRegisters(faults::kRegisters);
        EXPECT_EQ(result, c.fails ? scales.Record(0).IpAddress : "OK");
        scales.Stop();
        faults::ExpectRegisterJournal(scales, 0, c);
        faults::ExpectRegisterJournal(scales, 1, healthy);
        // The first connection, and one reconnection after a lost link that could be made again.
        EXPECT_EQ(scales.Counts(0).connections, c.status == 3 ? 0 : c.firstOnTxPort ? 2 : 1);
    }
    faults::ExpectNothingLeftBehind(before_, beforeList_);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, RegisterFaults,
                         ::testing::Range<size_t>(0, faults::RegisterFaults().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(faults::RegisterFaults()[info.param].name);
                         });

// A scale that closes or resets the link during an image, with and without a reconnection.
struct ImageFault {
    const char* name;
    std::vector<std::string> options;
    bool fails;
    int chunksReached; // chunks 1 .. chunksReached reach the scale
    int firstOnTxPort; // from this chunk on they come on TxPort (0: never)
};

void PrintTo(const ImageFault& c, std::ostream* out) {
    *out << c.name;
}

class ImageFaults : public FaultTest, public ::testing::WithParamInterface<ImageFault> {};

constexpr int kImageLength = 520 * 12 + 100; // 13 chunks, the last of 100 bytes

TEST_P(ImageFaults, ReportJournalAndCountersAgree) {
    const ImageFault& c = GetParam();
    {
        FaultyScales scales("127.0.62", {c.options, {}}, {21, 22});
        ASSERT_TRUE(scales.Started());
        const std::vector<uint8_t> image = faults::Image(kImageLength);
        const std::string full = std::to_string(kImageLength);
        const size_t reached =
            std::min<size_t>(static_cast<size_t>(c.chunksReached) * 520, image.size());
        std::string head = c.fails ? std::string("{-1}{") + scales.Record(0).IpAddress + "}"
                                   : std::string("{0}{OK}");
        EXPECT_EQ(scales.SendImage(image),
                  head + "{" + std::to_string(reached) + "#" + full + "#}");
        scales.Stop();

        std::vector<support::JournalLine> journal = scales.Journal(0);
        ASSERT_EQ(journal.size(), static_cast<size_t>(std::min(c.chunksReached, 13)));
        std::string received;
        for (size_t k = 0; k < journal.size(); ++k) {
            bool tx = c.firstOnTxPort != 0 && static_cast<int>(k) + 1 >= c.firstOnTxPort;
            EXPECT_EQ(journal[k].port, tx ? scales.Record(0).TxPort : scales.Record(0).RxPort)
                << "chunk " << k + 1;
            received += journal[k].bytes;
        }
        EXPECT_TRUE(received == faults::Stamped(image, 21).substr(0, reached));
        received.clear();
        for (const support::JournalLine& line : scales.Journal(1))
            received += line.bytes;
        EXPECT_TRUE(received == faults::Stamped(image, 22));
    }
    faults::ExpectNothingLeftBehind(before_, beforeList_);
}

INSTANTIATE_TEST_SUITE_P(
    DuringAnImage, ImageFaults,
    ::testing::Values(ImageFault{"Refused", {"--refuse"}, true, 0, 0},
                      ImageFault{"ClosedThenReconnected", {"--close-after", "5"}, false, 13, 6},
                      ImageFault{"ClosedAndReconnectionRefused",
                                 {"--close-after", "5", "--refuse-reconnect"},
                                 true,
                                 5,
                                 0},
                      ImageFault{"ResetAndReconnectionRefused",
                                 {"--reset-after", "3", "--refuse-reconnect"},
                                 true,
                                 3,
                                 0},
                      ImageFault{
                          "ResetBeforeTheLastChunk", {"--reset-after", "12"}, false, 13, 13}),
    [](const ::testing::TestParamInfo<ImageFault>& info) { return std::string(info.param.name); });

} // namespace

// Whole image jobs over loopback: the library, the stand-in communication library beside the
// program and simulated scales inside the test process, speaking real TCP.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrolan.h"
#include "support/simulated_scales.h"

namespace {

std::vector<uint8_t> Image(int length) {
    std::vector<uint8_t> data(static_cast<size_t>(length));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 31 + i / 520) & 0xFF);
    return data;
}

// The image as a scale with that master address must have it: the two digits over the first
// two bytes of every complete 130-byte block of every chunk.
std::string Stamped(const std::vector<uint8_t>& image, int masterAddress) {
    char address[8];
    std::snprintf(address, sizeof address, "%02d", masterAddress);
    std::string out(image.begin(), image.end());
    for (size_t chunk = 0; chunk < out.size(); chunk += 520) {
        size_t end = std::min(chunk + 520, out.size());
        for (size_t block = chunk; block + 130 <= end; block += 130)
            out.replace(block, 2, address, 2);
    }
    return out;
}

struct Scales {
    explicit Scales(const std::vector<std::string>& args) : sim(args) {}
    // One record per simulated scale, with the master addresses given.
    void Describe(const std::vector<int>& masterAddresses) {
        for (size_t i = 0; i < masterAddresses.size(); ++i) {
            const scalesim::ScaleEndpoint& e = sim.Endpoint(i);
            ScaleConfig c{};
            c.MasterAddress = masterAddresses[i];
            c.IpAddress = e.address.c_str();
            c.RxPort = e.rxPort;
            c.TxPort = e.txPort;
            c.Model = c.Display = c.Sections = c.LogsPath = "";
            records.push_back(c);
        }
    }
    std::string Send(const std::vector<uint8_t>& image) {
        return MultiImageSendBytes(records.data(), static_cast<int32_t>(records.size()),
                                   image.data(), static_cast<int32_t>(image.size()), 0, 0);
    }
    support::SimulatedScales sim;
    std::vector<ScaleConfig> records;
};

TEST(ImageEndToEnd, HundredKilobytesReachThreeScalesWithTheirAddresses) {
    Scales scales({"--journal-dir", "journals", "--scale", "127.0.43.11:0:0", "--scale",
                   "127.0.43.12:0:0", "--scale", "127.0.43.13:0:0"});
    ASSERT_TRUE(scales.sim.Started());
    const std::vector<int> addresses = {1, 42, 99};
    scales.Describe(addresses);
    std::vector<uint8_t> image = Image(102400);
    EXPECT_EQ(scales.Send(image), "{0}{OK}{102400#102400#102400#}");

    for (size_t s = 0; s < 3; ++s) {
        std::vector<support::JournalLine> journal = scales.sim.Journal(s);
        ASSERT_EQ(journal.size(), 197u) << "scale " << s;
        std::string received;
        for (const support::JournalLine& line : journal) {
            EXPECT_EQ(line.port, scales.sim.Endpoint(s).rxPort);
            EXPECT_EQ(line.rangeMode, 1);
            received += line.bytes;
        }
        EXPECT_EQ(journal.back().bytes.size(), 102400u - 196u * 520u);
        EXPECT_TRUE(received == Stamped(image, addresses[s])) << "scale " << s;
    }
    EXPECT_TRUE(Image(102400) == image) << "the host's data is not changed";
}

TEST(ImageEndToEnd, RejectedChunkLostLinkAndRefusedScale) {
    Scales scales({"--journal-dir", "journals",                        //
                   "--scale", "127.0.43.21:0:0", "--reject", "3",      //
                   "--scale", "127.0.43.22:0:0", "--reset-after", "5", //
                   "--scale", "127.0.43.23:0:0", "--refuse"});
    ASSERT_TRUE(scales.sim.Started());
    scales.Describe({21, 22, 23});
    std::vector<uint8_t> image = Image(520 * 12 + 100);
    std::string full = std::to_string(image.size());
    EXPECT_EQ(scales.Send(image),
              "{-1}{127.0.43.23}{" + std::to_string(image.size() - 520) + "#" + full + "#0#}");

    // The rejected chunk is missing from the first scale and from its counter.
    std::string expected = Stamped(image, 21);
    expected.erase(2 * 520, 520);
    std::string received;
    for (const support::JournalLine& line : scales.sim.Journal(0))
        received += line.bytes;
    EXPECT_TRUE(received == expected);

    // The second scale got everything: five chunks on RxPort, the rest after reconnecting on
    // TxPort.
    std::vector<support::JournalLine> journal = scales.sim.Journal(1);
    ASSERT_EQ(journal.size(), 13u);
    received.clear();
    for (size_t i = 0; i < journal.size(); ++i) {
        EXPECT_EQ(journal[i].port,
                  i < 5 ? scales.sim.Endpoint(1).rxPort : scales.sim.Endpoint(1).txPort)
            << "chunk " << i + 1;
        received += journal[i].bytes;
    }
    EXPECT_TRUE(received == Stamped(image, 22));
    EXPECT_EQ(scales.sim.Counts(1).connections, 2);
    EXPECT_TRUE(scales.sim.Journal(2).empty());
}

} // namespace

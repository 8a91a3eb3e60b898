// MultiImageSendBytes of the built library against the scripted fake communication library:
// the chunks and their lengths, the address over every block, retries, reconnection, skipped
// chunks and the braced report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_wirex_client.h"
#include "kestrolan.h"
#include "jobs/send_fixture.h"

namespace {

using send_test::Job;
using send_test::ScaleSpec;

// Sends images through the library while the fake plays back scripted results, then checks the
// report and the recorded connect, send and close calls. Pattern makes the image, Scales the job,
// Send runs it, and SentData is compared with ExpectedChunks, which works out the chunks
// independently of the library. A script lists the results of successive calls, and its last
// argument answers the calls after the list. Script and call log live in the shared fake, so a
// test that sends again calls Reset before it writes the next script or counts calls.
std::vector<uint8_t> Pattern(int length) {
    std::vector<uint8_t> data(static_cast<size_t>(length));
    // A step of 7 runs through all 256 byte values before repeating. The same offset one chunk
    // later differs by 56 (520 * 7 modulo 256), so a swapped or repeated neighbouring chunk shows.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    return data;
}

// What a scale with that address should receive, chunk by chunk.
std::vector<std::string> ExpectedChunks(const std::vector<uint8_t>& image, int masterAddress) {
    char address[8];
    std::snprintf(address, sizeof address, "%02d", masterAddress);
    std::vector<std::string> chunks;
    for (size_t at = 0; at < image.size(); at += 520) {
        std::string chunk(image.begin() + static_cast<long>(at),
                          image.begin() + static_cast<long>(std::min(at + 520, image.size())));
        // Only blocks that fit completely are stamped. A 260-byte tail gets the address at 0 and
        // 130, an 80-byte tail gets none.
        for (size_t block = 0; block + 130 <= chunk.size(); block += 130)
            chunk.replace(block, 2, address, 2);
        chunks.push_back(chunk);
    }
    return chunks;
}

Job Scales(std::initializer_list<ScaleSpec> specs) {
    Job job;
    for (const ScaleSpec& s : specs)
        job.AddScale(s);
    return job;
}

class ImageSendContract : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on without the
    // fake.
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
    }
    std::string Send(const Job& job, const std::vector<uint8_t>& image) {
        return Send(job, image.data(), static_cast<int32_t>(image.size()));
    }
    std::string Send(const Job& job, const uint8_t* data, int32_t length) {
        const char* report =
            MultiImageSendBytes(job.Scales(), job.ScaleCount(), data, length, 0, 0);
        // A std::string must not be built from a null pointer, so a null report becomes readable
        // text that fails the comparison.
        return report ? report : "(null)";
    }
    // Strings are built with the recorded length because the image contains zero bytes. Filtering
    // by address keeps the chunks of one scale apart from those of the others.
    std::vector<std::string> SentData(const std::string& ip) {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.CallsOf("SendRegisterEx2", ip))
            out.emplace_back(reinterpret_cast<const char*>(c.data), c.length);
        return out;
    }
    FakeWirex fake;
};

TEST_F(ImageSendContract, CutsIntoChunksWithTheAddressOverEveryCompleteBlock) {
    // The lengths cover two full chunks, a tail without a complete block (80), one exact chunk, a
    // single byte, and a tail of two complete blocks (260).
    for (int length : {1040, 600, 520, 1, 1300}) {
        fake.Reset();
        Job job = Scales({{3, "10.0.0.1"}});
        std::vector<uint8_t> image = Pattern(length);
        const std::vector<uint8_t> original = image;
        std::string report = Send(job, image);
        EXPECT_EQ(report, "{0}{OK}{" + std::to_string(length) + "#}");
        EXPECT_EQ(image, original) << "the host's data is not changed";
        EXPECT_EQ(SentData("10.0.0.1"), ExpectedChunks(image, 3)) << length;

        std::vector<FakeCall> calls = fake.Calls();
        // The least possible job is one connect, one send and one close; the check also guards
        // front() and back() below.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_STREQ(calls.front().function, "ClientConnectEx2");
        EXPECT_EQ(calls.front().port, 3000);
        EXPECT_STREQ(calls.front().logPath, "wx-log");
        EXPECT_EQ(calls.front().number, 10);
        EXPECT_STREQ(calls.back().function, "ClientCloseEx2");
        EXPECT_EQ(calls.back().handle, calls.front().result);
        for (const FakeCall& s : fake.CallsOf("SendRegisterEx2")) {
            EXPECT_EQ(s.handle, calls.front().result);
            EXPECT_STREQ(s.logPath, "wx-log");
            EXPECT_EQ(s.number, 10);
            EXPECT_EQ(s.byte, 1) << "rangeMode of an ordinary model on code page 1252";
        }
    }
    // Spelled out for one image: each of the eight blocks starts with the scale's two digits.
    fake.Reset();
    Job job = Scales({{3, "10.0.0.1"}});
    Send(job, Pattern(1040));
    std::vector<std::string> sent = SentData("10.0.0.1");
    ASSERT_EQ(sent.size(), 2u);
    // The literal "03" does not go through ExpectedChunks, so a mistake in that helper cannot hide
    // here.
    for (const std::string& chunk : sent)
        for (size_t block = 0; block < 4; ++block)
            EXPECT_EQ(chunk.substr(block * 130, 2), "03");
}

TEST_F(ImageSendContract, ReportsOfTheExamples) {
    Job two = Scales({{1, "10.0.0.1"}, {2, "10.0.0.2"}});
    EXPECT_EQ(Send(two, Pattern(1040)), "{0}{OK}{1040#1040#}");
    fake.Reset();
    // Each connect to the first scale returns 0. It is tried six times and gets no data, while the
    // second scale still receives its whole image.
    fake.Script("ClientConnectEx2", "10.0.0.1", {}, 0);
    EXPECT_EQ(Send(two, Pattern(1040)), "{-1}{10.0.0.1}{0#1040#}");
    EXPECT_EQ(fake.CallsOf("ClientConnectEx2", "10.0.0.1").size(), 6u);
    EXPECT_TRUE(fake.CallsOf("SendRegisterEx2", "10.0.0.1").empty());
}

// Code -2 belongs to a missing library; a failed scale whose address reads like the library's
// text is a failed scale.
TEST_F(ImageSendContract, AddressesThatReadLikeTheLibrarysTextAreFailedScales) {
    for (const char* address : {"Wirex", "No Wirex.dll", "10.0.0.1Wirex"}) {
        fake.Reset();
        fake.Script("ClientConnectEx2", address, {}, 0);
        Job job = Scales({{1, address}, {2, "10.0.0.2"}});
        EXPECT_EQ(Send(job, Pattern(520)), std::string("{-1}{") + address + "}{0#520#}");
    }
}

TEST_F(ImageSendContract, NothingToSendStillListsACounterPerScale) {
    Job two = Scales({{1, "10.0.0.1"}, {2, "10.0.0.2"}});
    std::vector<uint8_t> image = Pattern(520);
    // Division by 520 truncates toward zero, giving 0 for -519 but -1 for -520, so both sides of
    // that step are tried along with the most negative length.
    for (int32_t length : {0, -1, -519, -520, INT32_MIN})
        EXPECT_EQ(Send(two, image.data(), length), "{0}{OK}{0#0#}") << length;
    EXPECT_EQ(Send(two, nullptr, 520), "{0}{OK}{0#0#}") << "no data";
    EXPECT_EQ(Send(two, image.data(), 0), "{0}{OK}{0#0#}");
    // With no scales, or a negative count, the third pair of braces is empty even though the image
    // is valid.
    EXPECT_STREQ(MultiImageSendBytes(two.Scales(), 0, image.data(), 520, 0, 0), "{0}{OK}{}");
    EXPECT_STREQ(MultiImageSendBytes(two.Scales(), -3, image.data(), 520, 0, 0), "{0}{OK}{}");
    // The log was not reset in this test, so this one check covers all the sends above.
    EXPECT_TRUE(fake.Calls().empty()) << "no chunk of any length is made or sent";
}

TEST_F(ImageSendContract, RetriesAChunkSixTimesWhileRefused) {
    Job job = Scales({{1, "10.0.0.1"}});
    fake.Script("SendRegisterEx2", "", {0, -1, 0, -1, 0}, 1); // accepted at the sixth call
    EXPECT_EQ(Send(job, Pattern(1040)), "{0}{OK}{1040#}");
    // Six calls for the first chunk, five refused and one accepted, and one for the second. Both 0
    // and -1 count as refusals.
    EXPECT_EQ(fake.CallsOf("SendRegisterEx2").size(), 7u);

    fake.Reset();
    // One acceptance, then six refusals. Any later call would be answered with 1, so a total of
    // seven calls proves that the worker stopped there.
    fake.Script("SendRegisterEx2", "", {1, 0, 0, -1, 0, 0, -1}, 1); // the second chunk fails
    EXPECT_EQ(Send(job, Pattern(1560)), "{-1}{10.0.0.1}{520#}");
    EXPECT_EQ(fake.CallsOf("SendRegisterEx2").size(), 7u) << "the third chunk is not tried";
    std::vector<FakeCall> closes = fake.CallsOf("ClientCloseEx2");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].handle, fake.CallsOf("ClientConnectEx2")[0].result);
}

TEST_F(ImageSendContract, PassesOverChunksAnsweredWithOtherCodesWithoutCountingThem) {
    // -2 and -6 lie just outside the lost-link codes -3 to -5, and 2 and 9 lie above the success
    // code 1. The second chunk is passed over, so 520 + 520 = 1040 is counted while the scale
    // still reports OK.
    for (int32_t other : {-2, -6, 2, 9}) {
        fake.Reset();
        fake.Script("SendRegisterEx2", "", {1, other}, 1);
        Job job = Scales({{1, "10.0.0.1"}});
        EXPECT_EQ(Send(job, Pattern(1560)), "{0}{OK}{1040#}") << other;
        std::vector<std::string> sent = SentData("10.0.0.1");
        EXPECT_EQ(sent, ExpectedChunks(Pattern(1560), 1)) << "each chunk once, none again";
    }
}

TEST_F(ImageSendContract, LostLinkReconnectsOnTxPortClosesTheOldSocketAndResends) {
    for (int32_t lost : {-3, -4, -5}) {
        fake.Reset();
        fake.Script("SendRegisterEx2", "", {1, lost}, 1);
        Job job = Scales({{1, "10.0.0.1"}});
        EXPECT_EQ(Send(job, Pattern(1300)), "{0}{OK}{1300#}") << lost;
        std::vector<FakeCall> connects = fake.CallsOf("ClientConnectEx2");
        ASSERT_EQ(connects.size(), 2u);
        EXPECT_EQ(connects[0].port, 3000);
        EXPECT_EQ(connects[1].port, 3001);
        EXPECT_STREQ(connects[1].ip, "10.0.0.1");
        EXPECT_STREQ(connects[1].logPath, "wx-log");
        std::vector<FakeCall> sends = fake.CallsOf("SendRegisterEx2");
        // 1300 bytes make chunks of 520, 520 and 260. The second is sent twice, which gives four
        // sends, yet it is counted once in the report.
        ASSERT_EQ(sends.size(), 4u);
        EXPECT_EQ(0, std::memcmp(sends[1].data, sends[2].data, 520)) << "same chunk again";
        EXPECT_EQ(sends[2].handle, connects[1].result) << "on the new socket";
        EXPECT_EQ(sends[3].handle, connects[1].result);
        EXPECT_EQ(sends[3].length, 260);
        std::vector<FakeCall> closes = fake.CallsOf("ClientCloseEx2");
        ASSERT_EQ(closes.size(), 2u);
        EXPECT_EQ(closes[0].handle, connects[0].result) << "the replaced socket is closed";
        EXPECT_EQ(closes[1].handle, connects[1].result) << "then the one the loop left";
    }
}

TEST_F(ImageSendContract, FailedReconnectionGivesUp) {
    fake.Script("SendRegisterEx2", "", {-4}, 1);
    // The first connection succeeds and the six reconnections fail, with -1 treated like 0. A
    // seventh attempt would succeed, so the count of seven connects shows that the worker gave up
    // after six.
    fake.Script("ClientConnectEx2", "", {1, 0, 0, -1, 0, 0, 0}, 1);
    Job job = Scales({{1, "10.0.0.1"}});
    EXPECT_EQ(Send(job, Pattern(1040)), "{-1}{10.0.0.1}{0#}");
    std::vector<FakeCall> connects = fake.CallsOf("ClientConnectEx2");
    ASSERT_EQ(connects.size(), 7u);
    for (size_t i = 1; i < connects.size(); ++i)
        EXPECT_EQ(connects[i].port, 3001);
    // The lost chunk is not sent again without a new connection.
    EXPECT_EQ(fake.CallsOf("SendRegisterEx2").size(), 1u);
    std::vector<FakeCall> closes = fake.CallsOf("ClientCloseEx2");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].handle, connects[0].result);
    EXPECT_EQ(closes[1].handle, 0) << "the last connect result replaced the socket";
}

// A link that is lost again at every resend of the same chunk must not keep the worker
// reconnecting for ever; each chunk has its own budget.
TEST_F(ImageSendContract, ReconnectionsOfOneChunkAreBounded) {
    // With an empty list, every send reports a lost link: the first send and the resend after each
    // of six reconnections make seven.
    fake.Script("SendRegisterEx2", "", {}, -3);
    Job job = Scales({{1, "10.0.0.1"}});
    EXPECT_EQ(Send(job, Pattern(1040)), "{-1}{10.0.0.1}{0#}");
    EXPECT_EQ(fake.CallsOf("ClientConnectEx2").size(), 7u); // first connection and 6 more
    EXPECT_EQ(fake.CallsOf("SendRegisterEx2").size(), 7u);
    EXPECT_EQ(fake.CallsOf("ClientCloseEx2").size(), 7u) << "every socket closed once";
    fake.Reset();
    // The first chunk uses all six reconnections and is then accepted; the second needs one more.
    // Seven in total would exceed a budget shared by the whole image.
    fake.Script("SendRegisterEx2", "", {-3, -3, -3, -3, -3, -3, 1, -5, 1}, 1);
    EXPECT_EQ(Send(job, Pattern(1040)), "{0}{OK}{1040#}");
}

TEST_F(ImageSendContract, RangeModeIsWorkedOutPerScaleNotLeftByARegisterSend) {
    // A register send to a "500RANGE" scale leaves range mode 0 behind in the process.
    Job registers = Scales({{9, "10.0.0.9", 3001, 3000, "500RANGE"}});
    registers.AddRegister("AGM1");
    EXPECT_STREQ(RegistersSend(registers.Scales(), 1, registers.Registers(), 1, 0, 0), "OK");
    // Clears the register send from the log but leaves the library's own state as that send left
    // it, which is what this test is about.
    fake.Reset();
    // Only the exact text "500RANGE" gives range mode 0; another case, a longer name or an empty
    // model gives 1. All four go in one call, so the first scale's 0 must not reach the others.
    Job job = Scales({{1, "10.0.0.1", 3001, 3000, "500RANGE"},
                      {2, "10.0.0.2", 3001, 3000, "500range"},
                      {3, "10.0.0.3", 3001, 3000, "500RANGE2"},
                      {4, "10.0.0.4", 3001, 3000, ""}});
    EXPECT_EQ(Send(job, Pattern(1040)), "{0}{OK}{1040#1040#1040#1040#}");
    const std::pair<const char*, int> cases[] = {
        {"10.0.0.1", 0}, {"10.0.0.2", 1}, {"10.0.0.3", 1}, {"10.0.0.4", 1}};
    for (const auto& c : cases) {
        std::vector<FakeCall> sends = fake.CallsOf("SendRegisterEx2", c.first);
        ASSERT_EQ(sends.size(), 2u);
        for (const FakeCall& s : sends)
            EXPECT_EQ(s.byte, c.second) << c.first;
    }
}

TEST_F(ImageSendContract, ScaleWithAnAddressOutsideTwoDigitsIsNeverContacted) {
    Job job = Scales({{-1, "10.0.0.1"}, {5, "10.0.0.5"}, {100, "10.0.0.100"}});
    std::string report = Send(job, Pattern(600));
    // The order in which failed addresses are listed is not fixed, so both are accepted. The
    // counters do keep the order of the scales.
    EXPECT_TRUE(report == "{-1}{10.0.0.1;10.0.0.100}{0#600#0#}" ||
                report == "{-1}{10.0.0.100;10.0.0.1}{0#600#0#}")
        << report;
    // No call of any kind, not even a connect or close, may name the scales with addresses -1 and
    // 100.
    for (const FakeCall& c : fake.Calls())
        EXPECT_STREQ(c.ip, "10.0.0.5") << c.function << " reached a scale without address";
}

TEST_F(ImageSendContract, ServesMoreThan64Scales) {
    Job job;
    const int count = 70;
    for (int i = 0; i < count; ++i)
        job.AddScale({i, "10.0.1." + std::to_string(i)});
    // The last scale, index 69, is the one that fails, so a result from beyond the first 64 has to
    // reach both the address list and the right counter.
    fake.Script("ClientConnectEx2", "10.0.1.69", {}, 0);
    std::string expected = "{-1}{10.0.1.69}{";
    for (int i = 0; i < count; ++i)
        expected += i + 1 < count ? "600#" : "0#";
    EXPECT_EQ(Send(job, Pattern(600)), expected + "}");
    for (int i = 0; i < count - 1; ++i) {
        std::string ip = "10.0.1." + std::to_string(i);
        // Each scale has its own master address, so data mixed up between scales shows as wrong
        // digits.
        EXPECT_EQ(SentData(ip), ExpectedChunks(Pattern(600), i)) << ip;
    }
}

// Many scales failing with long addresses fill the result text; the counters behind it would
// take the report past 1,499 characters.
TEST_F(ImageSendContract, LongReportStaysWithinItsBuffer) {
    Job job;
    for (int i = 0; i < 150; ++i) {
        char ip[32];
        if (i < 40)
            std::snprintf(ip, sizeof ip, "failing.scale.%05d", i); // 19 characters
        else
            std::snprintf(ip, sizeof ip, "10.0.2.%d", i);
        // The remainder keeps master addresses within two digits. They repeat from the hundredth
        // scale on, while the network addresses stay distinct.
        job.AddScale({i % 100, ip});
        if (i < 40) fake.Script("ClientConnectEx2", ip, {}, 0);
    }
    // In full the report would take 1547 characters: 40 addresses with separators (799), counters
    // of 40 * 2 + 110 * 6 (740) and 8 for the code and braces.
    std::string report = Send(job, Pattern(10400)); // "10400#" per reached scale
    EXPECT_LE(report.size(), 1499u);
    EXPECT_EQ(report.compare(0, 5, "{-1}{"), 0) << report;
    EXPECT_EQ(report.back(), '}');
}

} // namespace

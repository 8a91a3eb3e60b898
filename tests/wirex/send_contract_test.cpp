// The sending half of the stand-in against simulated scales: every result that the send loop
// tells apart comes from a real situation on a real link.
#include <cstdio>
#include <filesystem>

#include "contract_fixture.h"

namespace contract {
namespace {

// Drives the library's connect, send, close and log functions, bound by name, against simulated
// scales running inside the test process. A test builds a scale on an address of its own, often
// with fault options, opens links to its two ports, and compares the numbers the library returns
// with those expected for the situation. What really arrived is then read from the scale's
// journal, which stops the scale, so the sends have to come first. The last test opens no link and
// only parses option lists. This limit is used wherever a call is not meant to run out of time.
constexpr int kLimit = 10;

// This one stands outside the fixture because the fixture's SetUp asserts the same thing. An
// incomplete library therefore shows up here as a plain failure, not only as a failed set-up.
TEST(WirexExports, AllTenFunctionsAreFoundByName) {
    EXPECT_TRUE(Wirex().Complete());
}

// Both links are open at the same time, so their numbers must differ. Closing tx a second time
// gives -1, because a link number is used up by its first successful close.
TEST_F(WirexContract, ConnectsToEitherPortAndClosesOnce) {
    OneScale scale;
    int rx = w.clientConnect(scale.Address().c_str(), scale.RxPort(), "", kLimit);
    int tx = w.clientConnect(scale.Address().c_str(), scale.TxPort(), "", kLimit);
    ASSERT_GT(rx, 0);
    ASSERT_GT(tx, 0);
    EXPECT_NE(rx, tx);
    EXPECT_EQ(1, w.clientClose(rx, ""));
    EXPECT_EQ(1, w.clientClose(tx, ""));
    EXPECT_EQ(-1, w.clientClose(tx, ""));
}

// The results separate three causes: -1 when the scale refuses, -2 when the address or port cannot
// be used at all, and -4 when the local end cannot be set up. The local address comes from a block
// reserved for documentation, so a machine is not expected to own it.
TEST_F(WirexContract, ConnectFailures) {
    OneScale refusing({"--refuse"});
    struct Case {
        const char* what;
        // The table holds bare pointers. Those to the scale's address stay valid because Address()
        // returns a reference to a member, and the scale outlives the loop.
        const char* ip;
        int port;
        int expected;
    } cases[] = {
        {"refused", refusing.Address().c_str(), refusing.RxPort(), -1},
        {"refused on the other port", refusing.Address().c_str(), refusing.TxPort(), -1},
        {"not an address", "127.0.0.300", 3000, -2},
        {"no address", nullptr, 3000, -2},
        {"port 0", "127.0.0.1", 0, -2},
        {"port too high", "127.0.0.1", 70000, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, w.clientConnect(c.ip, c.port, "", 2)) << c.what;
    // A local address that this machine does not have.
    EXPECT_EQ(-4, w.clientConnectFrom("192.0.2.1", refusing.Address().c_str(), 3000, "", 2));
}

// The sends run one after another and each must return 1 before the next starts, so the journal
// can be compared by position: one frame on RxPort with range mode 1, then two on TxPort with
// range mode 0.
TEST_F(WirexContract, AcceptedFramesAreJournaledExactlyWithPortAndRangeMode) {
    OneScale scale;
    std::string first = Register("01AGM0000001Apples");
    std::string second = Register("01X400000002");
    // 520 bytes is the length of four registers of 130. As 7 is odd, i * 7 taken modulo 256 passes
    // through all 256 byte values in the first 256 positions. Zero bytes and line ends are thus
    // included, and a frame cut at a terminator would not match.
    std::string chunk(520, '\0');
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7);

    int rx = w.clientConnect(scale.Address().c_str(), scale.RxPort(), "", kLimit);
    ASSERT_GT(rx, 0);
    EXPECT_EQ(1, w.sendRegister(rx, first.data(), 130, "", kLimit, 1));
    int tx = w.clientConnect(scale.Address().c_str(), scale.TxPort(), "", kLimit);
    ASSERT_GT(tx, 0);
    EXPECT_EQ(1, w.sendRegister(tx, second.data(), 130, "", kLimit, 0));
    EXPECT_EQ(1, w.sendRegister(tx, chunk.data(), 520, "", kLimit, 0));
    w.clientClose(rx, "");
    w.clientClose(tx, "");

    // Reading the journal stops the scale, so nothing can be sent to it after this line.
    std::vector<JournalLine> j = scale.Journal();
    ASSERT_EQ(3u, j.size());
    EXPECT_EQ(scale.RxPort(), j[0].port);
    EXPECT_EQ(1, j[0].rangeMode);
    EXPECT_EQ(first, j[0].bytes);
    EXPECT_EQ(scale.TxPort(), j[1].port);
    EXPECT_EQ(0, j[1].rangeMode);
    EXPECT_EQ(second, j[1].bytes);
    EXPECT_EQ(chunk, j[2].bytes);
}

// The scale's answer to register 2 decides the result; the journal keeps only what it accepted.
TEST_F(WirexContract, ScaleAnswersBecomeResults) {
    // Reading the first row: "2x2" makes the scale ask twice for register 2 again, so the sends
    // give -1, -1 and then 1, and all three registers are journaled. A rejected register or one
    // answered with a bad length is not sent again here, so the journal holds 1 and 3 only.
    struct Case {
        std::vector<std::string> faults;
        std::vector<int> answersToSecond; // results of sending register 2 again and again
        std::vector<int> journaled;       // register numbers in the journal
    } cases[] = {
        {{"--retry", "2x2"}, {-1, -1, 1}, {1, 2, 3}},
        {{"--garbage", "2x1"}, {0, 1}, {1, 2, 3}},
        {{"--reject", "2"}, {-2}, {1, 3}},
        {{"--bad-length", "2"}, {-6}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults[0]);
        OneScale scale(c.faults);
        int link = w.clientConnect(scale.Address().c_str(), scale.RxPort(), "", kLimit);
        ASSERT_GT(link, 0);
        // The empty entry at 0 lets the register numbers in the table serve directly as indexes.
        std::string r[4] = {"", Register("01AGM1"), Register("01AGM2"), Register("01AGM3")};
        EXPECT_EQ(1, w.sendRegister(link, r[1].data(), 130, "", kLimit, 1));
        for (int expected : c.answersToSecond)
            EXPECT_EQ(expected, w.sendRegister(link, r[2].data(), 130, "", kLimit, 1));
        // Register 3 goes over the same link and must be accepted, which shows that none of these
        // answers ends the link.
        EXPECT_EQ(1, w.sendRegister(link, r[3].data(), 130, "", kLimit, 1));
        w.clientClose(link, "");
        std::vector<JournalLine> j = scale.Journal();
        // The sizes must agree before j and journaled are indexed together. With {1, 3}, j[1] is
        // compared with r[3].
        ASSERT_EQ(c.journaled.size(), j.size());
        for (size_t i = 0; i < j.size(); ++i)
            EXPECT_EQ(r[c.journaled[i]], j[i].bytes);
    }
}

// A bad length or a null buffer gives -6 and leaves the link open. After the close the arguments
// are good again, so the -4 can only come from the link number. The empty journal shows that no
// frame was accepted from any of the calls.
TEST_F(WirexContract, BadArgumentsArePassedOverAndUnknownLinksAreLost) {
    OneScale scale;
    int link = w.clientConnect(scale.Address().c_str(), scale.RxPort(), "", kLimit);
    ASSERT_GT(link, 0);
    // The buffer really holds 5000 bytes, so the length passed for the oversized send describes
    // memory that exists.
    std::string big(5000, 'x');
    EXPECT_EQ(-6, w.sendRegister(link, big.data(), 0, "", kLimit, 1));
    EXPECT_EQ(-6, w.sendRegister(link, nullptr, 130, "", kLimit, 1));
    EXPECT_EQ(-6, w.sendRegister(link, big.data(), 5000, "", kLimit, 1));
    w.clientClose(link, "");
    EXPECT_EQ(-4, w.sendRegister(link, big.data(), 130, "", kLimit, 1));
    EXPECT_TRUE(scale.Journal().empty());
}

// Register 1 is accepted; the scale then ends the link in its own way, and sending
// register 2 tells how. A new link on the other port carries register 2 unless refused.
TEST_F(WirexContract, LostLinks) {
    struct Case {
        std::vector<std::string> faults;
        // Applies to the sends on the first link. It is 1 for the stalled scale, where the call
        // has to run out of time, which keeps the test short.
        int limit;
        int expected;
        // True when a second link, to the other port, must open and carry register 2.
        bool reconnects;
    } cases[] = {
        {{"--close-after", "1"}, kLimit, -4, true},
        {{"--reset-after", "1"}, kLimit, -3, true},
        {{"--close-after", "1", "--refuse-reconnect"}, kLimit, -4, false},
        {{"--reset-after", "1", "--refuse-reconnect"}, kLimit, -3, false},
        {{"--stall", "2"}, 1, -5, false},
    };
    for (const Case& c : cases) {
        // The third option is added to the label because two rows share "--close-after" and two
        // share "--reset-after". The parentheses are needed, as + binds tighter than the
        // conditional.
        SCOPED_TRACE(c.faults[0] + (c.faults.size() > 2 ? " " + c.faults[2] : ""));
        OneScale scale(c.faults);
        std::string r1 = Register("01AGM1");
        std::string r2 = Register("01AGM2");
        int link = w.clientConnect(scale.Address().c_str(), scale.RxPort(), "", kLimit);
        ASSERT_GT(link, 0);
        EXPECT_EQ(1, w.sendRegister(link, r1.data(), 130, "", c.limit, 1));
        EXPECT_EQ(c.expected, w.sendRegister(link, r2.data(), 130, "", c.limit, 1));
        // A lost link stays lost (a reset, once reported, reads as closed).
        if (c.expected != -5) {
            int later = w.sendRegister(link, r2.data(), 130, "", c.limit, 1);
            EXPECT_TRUE(later == -3 || later == -4) << later;
        }
        // The first link is still not closed on the host's side here, so the new one is opened
        // beside it, as after a real loss.
        int again = w.clientConnect(scale.Address().c_str(), scale.TxPort(), "", kLimit);
        if (c.reconnects) {
            ASSERT_GT(again, 0);
            EXPECT_EQ(1, w.sendRegister(again, r2.data(), 130, "", kLimit, 1));
            w.clientClose(again, "");
        } else if (c.expected != -5) {
            // A scale that refuses reconnection does so on both ports. For the stalled scale the
            // outcome of the new connection is left open, and a link that did open is just closed.
            EXPECT_EQ(-1, again);
            EXPECT_EQ(-1, w.clientConnect(scale.Address().c_str(), scale.RxPort(), "", kLimit));
        } else if (again > 0) {
            w.clientClose(again, "");
        }
        w.clientClose(link, "");
        std::vector<JournalLine> j = scale.Journal();
        // Register 2 is journaled only if the second link carried it. The attempt on the lost or
        // stalled link must leave no entry, so two lines here also mean that it was not recorded
        // twice.
        ASSERT_EQ(c.reconnects ? 2u : 1u, j.size());
        EXPECT_EQ(r1, j[0].bytes);
        if (c.reconnects) {
            EXPECT_EQ(r2, j[1].bytes);
            EXPECT_EQ(scale.TxPort(), j[1].port);
        }
    }
}

TEST_F(WirexContract, TraceHasOneLinePerCall) {
    OneScale scale;
    std::filesystem::create_directories("trace-folder");
    // The trace path may name a file or an existing folder. For a folder the lines go to wirex.log
    // inside it, which is why the folder is created before the loop.
    for (const char* path : {"trace-file.log", "trace-folder"}) {
        std::string file = std::string(path) == "trace-folder" ? "trace-folder/wirex.log" : path;
        // Lines are added to the file call by call, so one left by an earlier run would spoil the
        // count of four.
        std::remove(file.c_str());
        std::string r = Register("01AGM1");
        int link = w.clientConnect(scale.Address().c_str(), scale.RxPort(), path, kLimit);
        ASSERT_GT(link, 0);
        EXPECT_EQ(1, w.sendRegister(link, r.data(), 130, path, kLimit, 0));
        EXPECT_EQ(1, w.clientClose(link, path));
        EXPECT_EQ(1, w.saveLog(path, "host note"));
        // An empty path means no trace: the call gives 0 and adds no line. The four lines counted
        // below are the connect, the send, the close and the host's note.
        EXPECT_EQ(0, w.saveLog("", "nowhere"));

        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(4u, lines.size()) << file;
        EXPECT_NE(std::string::npos, lines[0].find("ClientConnectEx2 ip=" + scale.Address()));
        EXPECT_NE(std::string::npos, lines[1].find("SendRegisterEx2 connection=" +
                                                   std::to_string(link) + " length=130"));
        EXPECT_NE(std::string::npos, lines[1].find("-> 1"));
        EXPECT_NE(std::string::npos, lines[2].find("ClientCloseEx2"));
        EXPECT_NE(std::string::npos, lines[3].find("SaveLog host note"));
    }
}

// Options apply to the latest --scale before them, so the retry lands on the first scale and the
// rest on the second. A garbage option without a count, "4", means once, and "250+40" splits into
// a delay of 250 and a jitter of 40.
TEST(ScalesimOptions, FaultsBelongToTheScaleBeforeThem) {
    scalesim::FarmOptions o;
    std::string error;
    ASSERT_TRUE(scalesim::ParseFarmOptions({"--scale", "127.0.0.11:3000:3001", "--retry", "5x6",
                                            "--scale", "127.0.0.12:3002:3003", "--reject", "2",
                                            "--garbage", "4", "--stall", "9", "--delay", "250+40"},
                                           &o, &error))
        << error;
    ASSERT_EQ(2u, o.scales.size());
    EXPECT_EQ(3001, o.scales[0].txPort);
    EXPECT_EQ(6, o.scales[0].retry.at(5));
    EXPECT_TRUE(o.scales[0].reject.empty());
    EXPECT_EQ(1u, o.scales[1].reject.count(2));
    EXPECT_EQ(1, o.scales[1].garbage.at(4));
    EXPECT_EQ(9, o.scales[1].stallFrom);
    EXPECT_EQ(0, o.scales[0].delayMs);
    EXPECT_EQ(250, o.scales[1].delayMs);
    EXPECT_EQ(40, o.scales[1].jitterMs);

    // Each list must be turned down as a whole. The empty one at the end shows that at least one
    // scale has to be named.
    const std::vector<std::vector<std::string>> bad = {
        {"--retry", "5x6"},                                   // no scale yet
        {"--scale", "127.0.0.11:3000"},                       // one port
        {"--scale", "127.0.0.11:3000:3001", "--retry", "x6"}, // no register number
        {"--scale", "127.0.0.11:3000:3001", "--frobnicate"},
        {"--scale", "127.0.0.11:3000:3001", "--delay", "-5"},
        {"--scale", "127.0.0.11:3000:3001", "--delay", "100+"},
        {"--scale", "127.0.0.11:3000:3001", "--delay", "60001"},
        {},
    };
    for (const auto& args : bad) {
        scalesim::FarmOptions ignored;
        EXPECT_FALSE(scalesim::ParseFarmOptions(args, &ignored, &error));
    }
}

} // namespace
} // namespace contract

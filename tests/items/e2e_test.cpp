// ItemsSend2 over loopback: the stand-in communication library beside the program and two
// simulated scales in this process. Each scale's journal shows what really arrived.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/items_fixture.h"
#include "kestrolan.h"
#include "jobs/send_fixture.h"
#include "support/simulated_scales.h"

namespace {

using items_test::TextWire;
using items_test::Wire;

// Carries three items to two scales in one job. The addresses and groups differ per scale, so a
// register that reached the wrong scale, or carried the other scale's group, would break that
// scale's comparison.
TEST(ItemsSend2EndToEnd, EachScaleJournalsTheItemAndTextRegistersWithItsAddressAndGroup) {
    support::SimulatedScales scales(
        {"--journal-dir", "journals", "--scale", "127.0.31.11:0:0", "--scale", "127.0.31.12:0:0"});
    ASSERT_TRUE(scales.Started());
    send_test::Job job;
    for (size_t i = 0; i < 2; ++i) {
        const scalesim::ScaleEndpoint& e = scales.Endpoint(i);
        // Address and ports come from the endpoint, because the scales were started with 0 for
        // both ports.
        send_test::ScaleSpec s{static_cast<int>(i) + 1, e.address, e.txPort, e.rxPort};
        s.group = 21 + static_cast<int>(i);
        s.logsPath = "";
        job.AddScale(s);
    }

    const std::string esc(1, '\x1b');
    std::string recipe;
    // 300 letters split into pieces of 116, 116 and 68 bytes; the ESC makes the last one 69 bytes,
    // which leaves 47 spaces of padding.
    for (int i = 0; i < 300; ++i)
        recipe += static_cast<char>('a' + i % 26);
    // The literal is split after each hex escape because an escape takes every hex digit that
    // follows: \xF1 followed directly by "a" would be read as one longer escape.
    const std::string accented = "Pan de le\xF1"
                                 "a con az\xFA"
                                 "car";
    std::vector<ExtendedItemRecord> items = {
        support::ExampleExtendedItem(101, recipe.c_str()),
        support::ExampleExtendedItem(102, accented.c_str()),
        support::ExampleExtendedItem(103, ""),
    };
    EXPECT_STREQ(ItemsSend2(job.Scales(), job.ScaleCount(), items.data(),
                            static_cast<int32_t>(items.size()), 0, 0),
                 "OK");
    scales.Stop();

    for (size_t i = 0; i < 2; ++i) {
        const int address = static_cast<int>(i) + 1;
        const int group = 21 + static_cast<int>(i);
        // The empty text of item 103 adds no text register, so seven registers are expected: four,
        // two and one.
        std::vector<std::string> expected = {
            Wire(address, support::ExampleExtendedRegister(101)),
            TextWire(address, group, 101, 1, recipe.substr(0, 116)),
            TextWire(address, group, 101, 2, recipe.substr(116, 116)),
            TextWire(address, group, 101, 3, recipe.substr(232) + esc),
            Wire(address, support::ExampleExtendedRegister(102)),
            TextWire(address, group, 102, 1, accented + esc),
            Wire(address, support::ExampleExtendedRegister(103)),
        };
        std::vector<std::string> journaled;
        for (const support::JournalLine& line : scales.Journal(i))
            journaled.push_back(line.bytes);
        // Comparing whole vectors also catches a missing, repeated or reordered register.
        EXPECT_EQ(journaled, expected) << scales.Endpoint(i).address;
    }
}

} // namespace

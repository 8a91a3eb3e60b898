// ItemsSend and ItemsSend2 of the built library against the scripted fake communication
// library: the exact registers every scale receives, in order, and what the host gets back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_wirex_client.h"
#include "items/items_fixture.h"
#include "kestrolan.h"
#include "jobs/send_fixture.h"

namespace {

using items_test::TextWire;
using items_test::Wire;

// The byte that ends a long text. It takes up room in a piece like any text byte, so it can decide
// how many registers are needed.
const std::string kEsc(1, '\x1b');

// Tests add their scales first, then send, then read back what the fake recorded for each IP
// address. The failed ASSERT in SetUp keeps a test body from running without the fake.
class ItemsContract : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
    }
    void AddScale(int masterAddress, const std::string& ip, int group = 0) {
        send_test::ScaleSpec spec{masterAddress, ip};
        spec.group = group;
        scales.AddScale(spec);
    }
    // Filters by IP address, so the order checked is that of one scale and does not depend on how
    // sends to several scales interleave. The recorded length bounds each copy, so a zero byte
    // would not cut it short.
    std::vector<std::string> SentTo(const std::string& ip) {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.CallsOf("SendRegisterEx2", ip))
            out.emplace_back(reinterpret_cast<const char*>(c.data), c.length);
        return out;
    }
    // Returning std::string makes EXPECT_EQ compare the characters of the result rather than
    // pointers.
    std::string Send(const std::vector<ItemRecord>& items) {
        return ItemsSend(scales.Scales(), scales.ScaleCount(), items.data(),
                         static_cast<int32_t>(items.size()), 0, 0);
    }
    std::string Send2(const std::vector<ExtendedItemRecord>& items) {
        return ItemsSend2(scales.Scales(), scales.ScaleCount(), items.data(),
                          static_cast<int32_t>(items.size()), 0, 0);
    }
    FakeWirex fake;
    send_test::Job scales;
};

TEST_F(ItemsContract, ItemsSendSendsTheAgmRegisterBehindTheAddress) {
    AddScale(7, "10.0.0.1");
    std::vector<ItemRecord> items = {support::ExampleItem()};
    // With 128 characters the register fills the slot exactly, so the address in front gives the
    // 130 bytes of the wire and no '0' is added.
    ASSERT_EQ(support::ExampleItemRegister().size(), 128u);
    EXPECT_EQ(Send(items), "OK");
    std::vector<std::string> sent = SentTo("10.0.0.1");
    ASSERT_EQ(sent.size(), 1u) << "no register besides the item's";
    EXPECT_EQ(sent[0], "07" + support::ExampleItemRegister());
}

TEST_F(ItemsContract, ItemsSendSendsEveryItemInArrayOrderToEveryScale) {
    AddScale(7, "10.0.0.1");
    AddScale(8, "10.0.0.2");
    std::vector<ItemRecord> items(3, support::ExampleItem());
    for (size_t i = 0; i < items.size(); ++i)
        items[i].itemCode = static_cast<uint32_t>(101 + i);
    EXPECT_EQ(Send(items), "OK");
    for (int scale = 0; scale < 2; ++scale) {
        std::vector<std::string> sent = SentTo(scale == 0 ? "10.0.0.1" : "10.0.0.2");
        ASSERT_EQ(sent.size(), 3u);
        for (size_t i = 0; i < sent.size(); ++i) {
            std::string expected = support::ExampleItemRegister();
            // The item code is the six digits from offset 3. "000" plus a three-digit code such as
            // 101 keeps the length; a longer code would shift the rest of the register.
            expected.replace(3, 6, "000" + std::to_string(101 + i));
            EXPECT_EQ(sent[i], Wire(7 + scale, expected)) << i;
        }
    }
}

TEST_F(ItemsContract, ItemsSend2SendsTheItemRegisterAndItsTextRegistersWithTheGroup) {
    AddScale(7, "10.0.0.1", 12);
    std::vector<ExtendedItemRecord> items = {support::ExampleExtendedItem(42, "HOLA MUNDO")};
    // One character short of the slot, which is why the expected wire below ends in an added "0".
    ASSERT_EQ(support::ExampleExtendedRegister(42).size(), 127u);
    EXPECT_EQ(Send2(items), "OK");
    std::vector<std::string> sent = SentTo("10.0.0.1");
    ASSERT_EQ(sent.size(), 2u);
    // Position 127 of the "AG" register is empty and goes out as '0'.
    EXPECT_EQ(sent[0], "07" + support::ExampleExtendedRegister(42) + "0");
    // Spelled out instead of built with TextWire, so the layout is checked independently of that
    // helper: address 07, X4, group 12, item 000042, piece 01. The 10 text bytes, the ESC and 105
    // spaces fill the 116 bytes.
    EXPECT_EQ(sent[1], "07X41200004201HOLA MUNDO" + kEsc + std::string(105, ' '));
}

TEST_F(ItemsContract, ItemsSend2KeepsEachItemsTextRegistersBehindItsItemRegister) {
    AddScale(7, "10.0.0.1", 3);
    AddScale(9, "10.0.0.2", 4);
    const std::string twoPieces(150, 'b'); // 150 bytes and the ESC: two registers
    // The three texts need one, two and no text registers, so a fixed number of registers per item
    // would put later items in the wrong place.
    std::vector<ExtendedItemRecord> items = {support::ExampleExtendedItem(1, "a"),
                                             support::ExampleExtendedItem(2, twoPieces.c_str()),
                                             support::ExampleExtendedItem(3, "")};
    EXPECT_EQ(Send2(items), "OK");
    for (int scale = 0; scale < 2; ++scale) {
        const int address = scale == 0 ? 7 : 9;
        const int group = scale == 0 ? 3 : 4;
        std::vector<std::string> sent = SentTo(scale == 0 ? "10.0.0.1" : "10.0.0.2");
        // An empty long text has no text register on code page 1252.
        std::vector<std::string> expected = {
            Wire(address, support::ExampleExtendedRegister(1)),
            TextWire(address, group, 1, 1, "a" + kEsc),
            Wire(address, support::ExampleExtendedRegister(2)),
            TextWire(address, group, 2, 1, twoPieces.substr(0, 116)),
            TextWire(address, group, 2, 2, twoPieces.substr(116) + kEsc),
            Wire(address, support::ExampleExtendedRegister(3)),
        };
        EXPECT_EQ(sent, expected) << address;
    }
}

TEST_F(ItemsContract, ItemsSend2SendsAtMost2048BytesOfALongText) {
    AddScale(7, "10.0.0.1");
    std::string text;
    // The repeating alphabet makes a lost or swapped piece visible when the pieces are joined
    // again.
    for (int i = 0; i < 3000; ++i)
        text += static_cast<char>('A' + i % 26);
    std::vector<ExtendedItemRecord> items = {support::ExampleExtendedItem(5, text.c_str())};
    EXPECT_EQ(Send2(items), "OK");
    std::vector<std::string> sent = SentTo("10.0.0.1");
    // 2048 bytes and the ESC are 2049, which need 18 pieces of 116; the item register makes 19.
    ASSERT_EQ(sent.size(), 19u);
    std::string carried;
    for (size_t i = 1; i < sent.size(); ++i) {
        // The 14 characters before the text are address (2), X4 (2), group (2), item (6) and piece
        // (2). Index 0 holds the item register, so i is also the piece number, counted from 1.
        EXPECT_EQ(sent[i].substr(0, 14), TextWire(7, 0, 5, static_cast<int>(i), "").substr(0, 14));
        carried += sent[i].substr(14);
    }
    // 18 pieces hold 2088 bytes, so 39 spaces follow the ESC. The ESC comes after the cut at 2048
    // and is not counted in it.
    EXPECT_EQ(carried, text.substr(0, 2048) + kEsc + std::string(18 * 116 - 2049, ' '));
}

TEST_F(ItemsContract, NothingToSendGivesOkWithoutContactingAnyScale) {
    AddScale(7, "10.0.0.1");
    std::vector<ItemRecord> items = {support::ExampleItem()};
    std::vector<ExtendedItemRecord> extended = {support::ExampleExtendedItem(1, "x")};
    struct Case {
        int scaleCount;
        // Zero and negative counts, for items and for scales. The arrays passed do hold a record,
        // so only the count can stop the job.
        int itemCount;
    } cases[] = {{1, 0}, {0, 1}, {1, -3}, {-1, 1}};
    for (const Case& c : cases) {
        // Starts each case afresh, so that a recorded call can be traced to the counts printed
        // with the failure.
        fake.Reset();
        EXPECT_STREQ(ItemsSend(scales.Scales(), c.scaleCount, items.data(), c.itemCount, 0, 0),
                     "OK");
        EXPECT_STREQ(ItemsSend2(scales.Scales(), c.scaleCount, extended.data(), c.itemCount, 0, 0),
                     "OK");
        // Looks at calls of every kind, so even a connection attempt without a send fails the
        // test.
        EXPECT_TRUE(fake.Calls().empty()) << c.scaleCount << " " << c.itemCount;
    }
}

TEST_F(ItemsContract, ScalesThatCannotBeReachedAreNamedInTheResult) {
    AddScale(7, "10.0.0.1");
    AddScale(8, "10.0.0.2");
    // A connect result of 0 counts as a failure. The script is set once and holds for both jobs
    // below.
    fake.Script("ClientConnectEx2", "10.0.0.2", {}, 0);
    std::vector<ItemRecord> items = {support::ExampleItem()};
    EXPECT_EQ(Send(items), "10.0.0.2");
    // The reachable scale is still served when the other fails. This is counted before Send2,
    // whose registers go to the same address.
    EXPECT_EQ(SentTo("10.0.0.1").size(), 1u);
    std::vector<ExtendedItemRecord> extended = {support::ExampleExtendedItem(1, "x")};
    EXPECT_EQ(Send2(extended), "10.0.0.2");
}

} // namespace

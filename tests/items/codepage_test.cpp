// ItemsSend2 on code page 936: the text registers are counted by the weights of the text's
// 16-bit units, so an empty text reserves a register that is sent empty, and texts that the
// count underestimates still arrive whole. Under Wine the code page comes from LC_ALL (the
// program is registered with zh_CN); natively the program sets it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_wirex_client.h"
#include "items/items_fixture.h"
#include "kestrolan.h"
#include "platform/platform.h"
#include "jobs/send_fixture.h"
#include "support/chinese_code_page.h"

namespace {

using items_test::TextWire;
using items_test::Wire;

const std::string kEsc(1, '\x1b');

class ItemsSend2CodePage936 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
        ASSERT_TRUE(support::OnCodePage(936)) << "runs under LC_ALL=zh_CN.UTF-8";
        send_test::ScaleSpec spec{7, "10.0.0.1"};
        spec.group = 12;
        scales.AddScale(spec);
    }
    void TearDown() override { platform::SetAnsiCodePageForTest(1252); }
    std::vector<std::string> Send(const std::vector<ExtendedItemRecord>& items) {
        EXPECT_STREQ(ItemsSend2(scales.Scales(), scales.ScaleCount(), items.data(),
                                static_cast<int32_t>(items.size()), 0, 0),
                     "OK");
        std::vector<std::string> out;
        for (const FakeCall& c : fake.CallsOf("SendRegisterEx2"))
            out.emplace_back(reinterpret_cast<const char*>(c.data), c.length);
        return out;
    }
    FakeWirex fake;
    send_test::Job scales;
};

TEST_F(ItemsSend2CodePage936, AnEmptyTextKeepsItsSpareRegister) {
    std::vector<std::string> sent = Send({support::ExampleExtendedItem(42, "")});
    EXPECT_EQ(sent, (std::vector<std::string>{Wire(7, support::ExampleExtendedRegister(42)),
                                              "07" + std::string(128, '0')}));
}

TEST_F(ItemsSend2CodePage936, SingleByteTextsReserveWhatIsBuilt) {
    const std::string text(200, 'c'); // weight 200: (200 + 2) / 116 rounded up is 2
    std::vector<std::string> sent = Send({support::ExampleExtendedItem(42, text.c_str())});
    EXPECT_EQ(sent, (std::vector<std::string>{Wire(7, support::ExampleExtendedRegister(42)),
                                              TextWire(7, 12, 42, 1, text.substr(0, 116)),
                                              TextWire(7, 12, 42, 2, text.substr(116) + kEsc)}));
}

// 116 ideographic commas (0x3001, low byte first) weigh 116 and reserve 2 registers, but their
// 232 bytes and the ESC need 3: every one of them is sent, and the next item follows them.
TEST_F(ItemsSend2CodePage936, TextsTheCountUnderestimatesArriveWhole) {
    std::string commas;
    for (int i = 0; i < 116; ++i)
        commas += "\x01\x30";
    std::vector<std::string> sent = Send(
        {support::ExampleExtendedItem(1, commas.c_str()), support::ExampleExtendedItem(2, "")});
    std::vector<std::string> expected = {
        Wire(7, support::ExampleExtendedRegister(1)),
        TextWire(7, 12, 1, 1, commas.substr(0, 116)),
        TextWire(7, 12, 1, 2, commas.substr(116, 116)),
        TextWire(7, 12, 1, 3, kEsc),
        Wire(7, support::ExampleExtendedRegister(2)),
        "07" + std::string(128, '0'), // the spare register of the second item's empty text
    };
    EXPECT_EQ(sent, expected);
}

} // namespace

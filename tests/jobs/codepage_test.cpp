// Register sends on the Chinese ANSI code pages: "L2" registers take the group and every
// register goes with rangeMode 0. Under Wine the code page comes from LC_ALL (the program is
// registered with zh_CN and zh_TW); natively the program sets it.
#include <gtest/gtest.h>

#include <string>

#include "kestrolan.h"
#include "platform/platform.h"
#include "jobs/send_fixture.h"
#include "support/chinese_code_page.h"

namespace {

using send_test::ExpectedWire;

using support::ChineseCodePage;

TEST_P(ChineseCodePage, L2TakesTheGroupAndRangeModeIsCleared) {
    ASSERT_EQ(platform::AnsiCodePage(), GetParam());
    send_test::Job job;
    send_test::ScaleSpec spec{7, "10.0.0.1"};
    spec.group = 12;
    spec.model = "SM-120";
    job.AddScale(spec);
    job.AddRegister("L2abcdef");
    job.AddRegister("X4abcdef");
    job.AddRegister("AGMabcdef");
    EXPECT_STREQ(
        RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(), job.RegisterCount(), 0, 0),
        "OK");
    std::vector<FakeCall> sends = fake.CallsOf("SendRegisterEx2");
    ASSERT_EQ(sends.size(), 3u);
    const std::string expected[] = {ExpectedWire(7, "L212cdef"), ExpectedWire(7, "X412cdef"),
                                    ExpectedWire(7, "AGMabcdef")};
    for (size_t i = 0; i < sends.size(); ++i) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sends[i].data), 130), expected[i]);
        EXPECT_EQ(sends[i].byte, 0) << "rangeMode";
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, ChineseCodePage, ::testing::Values(936u, 950u));

} // namespace

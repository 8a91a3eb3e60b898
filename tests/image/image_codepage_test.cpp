// Image chunks on the Chinese ANSI code pages go with range mode 0, whatever the model. Under
// Wine the code page comes from LC_ALL (the program is registered with zh_CN and zh_TW);
// natively the program sets it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrolan.h"
#include "platform/platform.h"
#include "jobs/send_fixture.h"
#include "support/chinese_code_page.h"

namespace {

using ImageOnChineseCodePage = support::ChineseCodePage;

TEST_P(ImageOnChineseCodePage, RangeModeIsCleared) {
    send_test::Job job;
    send_test::ScaleSpec spec{7, "10.0.0.1"};
    spec.model = "SM-120";
    job.AddScale(spec);
    std::vector<uint8_t> image(1040, 'i');
    EXPECT_STREQ(MultiImageSendBytes(job.Scales(), 1, image.data(), 1040, 0, 0), "{0}{OK}{1040#}");
    std::vector<FakeCall> sends = fake.CallsOf("SendRegisterEx2");
    ASSERT_EQ(sends.size(), 2u);
    for (const FakeCall& s : sends)
        EXPECT_EQ(s.byte, 0) << "rangeMode";
}

INSTANTIATE_TEST_SUITE_P(CodePages, ImageOnChineseCodePage, ::testing::Values(936u, 950u));

} // namespace

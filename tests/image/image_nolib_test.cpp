// MultiImageSendBytes where no communication library lies beside the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrolan.h"
#include "jobs/send_fixture.h"

namespace {

// Checks the report and the console output when the library cannot be loaded: code -2 with a zero
// counter per scale if there is data, and a normal empty result if there is none. Standard output
// is captured around each call, because the workers print their messages there.
TEST(ImageSendWithoutLibrary, ReportStartsWithMinusTwoAndNamesTheLibrary) {
    send_test::Job job;
    job.AddScale({1, "10.0.0.1"});
    job.AddScale({2, "10.0.0.2"});
    std::vector<uint8_t> image(1040, 'i');
    testing::internal::CaptureStdout();
    std::string report = MultiImageSendBytes(job.Scales(), 2, image.data(), 1040, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report, "{-2}{No Wirex.dll}{0#0#}");
    // One message per worker that tried to bind the library.
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, 2u) << out;
}

TEST(ImageSendWithoutLibrary, NothingToSendNeedsNoLibrary) {
    send_test::Job job;
    job.AddScale({1, "10.0.0.1"});
    std::vector<uint8_t> image(10, 'i');
    testing::internal::CaptureStdout();
    // The length of 0 decides, not the ten bytes in the buffer: no message appears, so no worker
    // tried to bind the library.
    std::string report = MultiImageSendBytes(job.Scales(), 1, image.data(), 0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(report, "{0}{OK}{0#}");
}

} // namespace

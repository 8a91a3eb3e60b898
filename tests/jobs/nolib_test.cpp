// RegistersSend of the built library where the communication library cannot be bound: no
// Wirex.dll beside the program, or one that lacks a function (SaveLog).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kestrolan.h"
#include "platform/platform.h"
#include "jobs/send_fixture.h"

namespace {

#if defined(JOBS_PARTIAL_LIBRARY)
const char* const kEnglish = "ERROR: unable to find DLL function.";
const char* const kSpanish = "ERROR: No se encuentra la funci\xF3n en la DLL.";
#else
const char* const kEnglish = "ERROR: unable to load DLL.";
const char* const kSpanish = "ERROR: No es posible cargar la DLL.";
#endif

// Workers start with the process's default locale (Wine takes it from LC_ALL), which is the
// locale this thread started with.
std::string ExpectedMessage() {
    // The Spanish run says so, so that a locale that did not take effect shows as a failure.
    const char* wanted = std::getenv("JOBS_EXPECT_SPANISH");
    if (wanted && *wanted) {
        EXPECT_EQ(platform::ThreadLocale() & 0xFF, 0x0Au);
    }
    return (platform::ThreadLocale() & 0xFF) == 0x0A ? kSpanish : kEnglish;
}

TEST(RegistersSendWithoutLibrary, ReportsNoWirexAndWritesTheMessageOncePerScale) {
    send_test::Job job;
    job.AddScale({1, "10.0.0.1"});
    job.AddScale({2, "10.0.0.2"});
    job.AddScale({3, "10.0.0.3"});
    job.AddRegister("AGM1");
    testing::internal::CaptureStdout();
    std::string result =
        RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(), job.RegisterCount(), 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "No Wirex.dll");
    std::string line = ExpectedMessage() + "\n";
    EXPECT_EQ(out, line + line + line);
}

TEST(RegistersSendWithoutLibrary, NoScalesNeedsNoLibrary) {
    send_test::Job job;
    job.AddScale({1, "10.0.0.1"});
    testing::internal::CaptureStdout();
    std::string result = RegistersSend(job.Scales(), 1, job.Registers(), 0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, "OK");
}

} // namespace

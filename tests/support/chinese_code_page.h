// Tests that run on an ANSI code page other than the default 1252. Natively the program sets
// the code page itself; under Wine the process takes it from LC_ALL when it starts, so there
// the program is registered once per code page and each run tells whether it is the one.
#pragma once

#include <gtest/gtest.h>

#include "fake_wirex_client.h"
#include "platform/platform.h"

namespace support {

// Puts the process on `codePage` where a program can, and says whether it is on it now.
inline bool OnCodePage(unsigned codePage) {
#if !defined(_WIN32)
    platform::SetAnsiCodePageForTest(codePage);
#endif
    return platform::AnsiCodePage() == codePage;
}

// One test per Chinese code page, 936 and 950, sending through the scripted fake beside the
// program. A run under Wine skips the code page that its LC_ALL does not give.
class ChineseCodePage : public ::testing::TestWithParam<unsigned> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
        if (!OnCodePage(GetParam()))
            GTEST_SKIP() << "runs under LC_ALL giving code page " << GetParam();
    }
    void TearDown() override { platform::SetAnsiCodePageForTest(1252); }
    FakeWirex fake;
};

} // namespace support

// Runs with the process's ANSI code page 936: under Wine through LC_ALL=zh_CN.UTF-8, natively
// through the platform's test setting.
#include <gtest/gtest.h>

#include <string>

#include "encoding/extended_item_register.h"
#include "items_file_fixture.h"
#include "platform/platform.h"

namespace {

class CodePage936 : public testing::Test {
  protected:
    void SetUp() override { platform::SetAnsiCodePageForTest(936); } // no effect on Windows
    void TearDown() override { platform::SetAnsiCodePageForTest(1252); }
};

TEST_F(CodePage936, ExtendedItemsKeepTheirTextsWithoutEsc) {
    ASSERT_EQ(platform::AnsiCodePage(), 936u);
    // "ni hao" in GBK, then a text that already holds an ESC.
    WriteFileBytes(std::string(".") + platform::kPathSeparator + "kestrolanItems2.txt",
                   "A|1" + std::string(18, '|') + "\xc4\xe3\xba\xc3\r\n" + "B|2" +
                       std::string(18, '|') + "x\x1by\r\n");
    ReadResult<ExtendedItemRecord> read;
    read.count = ReadExtendedItemsFile("", &read.records, &read.blocks);
    ASSERT_EQ(read.count, 2);
    EXPECT_STREQ(read.records[0].longText, "\xc4\xe3\xba\xc3");
    EXPECT_STREQ(read.records[1].longText, "x\x1by");

    // What the job reserves under the process's code page: the empty text of a third item
    // takes a spare slot.
    ExtendedItemRecord items[3] = {read.records[0], read.records[1], {}};
    items[2].longText = "";
    EXPECT_EQ(CountExtendedItemSlots(items, 3, platform::AnsiCodePage()), 3 + 1 + 1 + 1);
}

} // namespace

/*
 * Checks how the comma-separated items file and the bar-separated extended one are split into
 * lines, fields and records. Small wrappers write a text to disk, run the matching reader on it
 * and release the arrays when they go out of scope. The tests cover field values, line endings,
 * the count returned, lines that give no item, and long lines that must stay whole. The extended
 * reader also closes long texts with an ESC depending on the code page, and one test carries its
 * records on into the register builders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "encoding/extended_item_register.h"
#include "items_file_fixture.h"
#include "platform/platform.h"

namespace {

using namespace std::string_literals;

// The extended reader appends it to long texts; the plain items reader does not.
const std::string kEsc(1, '\x1b');

// Holds one reading of the plain format. The records point into the text blocks, so they are valid
// only while this object lives; the base class releases both.
struct ItemsRead : ReadResult<ItemRecord> {
    explicit ItemsRead(const std::string& content) {
        count = ReadItemsFile(OpenWith(content), &records, &blocks);
    }
};

// Passes the code page explicitly, so the ESC rule can be tested for 936 and 950 without changing
// the process's own setting.
struct ExtendedRead : ReadResult<ExtendedItemRecord> {
    ExtendedRead(const std::string& content, unsigned codePage) {
        count = ReadExtendedItemsStream(OpenWith(content), codePage, &records, &blocks);
    }
};

// Uses all 11 fields. The long text loses its CR and LF, unlike any other field that happens to
// end the line.
TEST(ReadItemsFile, EveryField) {
    ItemsRead read("12,1,2.50,PAN,1,3,25/12/2024,0,7,8,texto\r\n");
    ASSERT_EQ(read.count, 1);
    const ItemRecord& r = read.records[0];
    EXPECT_EQ(r.itemCode, 12u);
    EXPECT_EQ(r.subCode, 1);
    EXPECT_EQ(r.amount, 2.5);
    EXPECT_STREQ(r.description, "PAN");
    EXPECT_EQ(r.singleDigit, 1);
    EXPECT_EQ(r.fourDigits, 3);
    EXPECT_STREQ(r.dateText, "25/12/2024");
    EXPECT_EQ(r.closingDigit, 0);
    EXPECT_EQ(r.extraNumber, 7);
    EXPECT_EQ(r.extraNumber2, 8);
    EXPECT_STREQ(r.longText, "texto"); // no ESC in the items file
    // The texts live in the block that the caller releases.
    EXPECT_EQ(r.description, reinterpret_cast<const char*>(read.blocks));
}

// Separators before the first field are skipped, so ",5,6" gives item code 5; between later fields
// an empty one keeps its place. Item codes are read as signed 32-bit numbers: 99999999999 clamps
// to 2147483647, and -1 becomes 4294967295.
TEST(ReadItemsFile, Lines) {
    struct Case {
        const char* name;
        std::string line;
        uint32_t itemCode;
        int32_t subCode;
        double amount;
        std::string description;
        std::string longText;
    } cases[] = {
        {"empty field counts", "5,,2.50\r\n", 5, 0, 2.5, "", ""},
        {"empty first field is skipped", ",5,6\r\n", 5, 6, 0.0, "", ""},
        {"several leading separators", ",,,5,6\r\n", 5, 6, 0.0, "", ""},
        {"description cut to 36", "1,2,3," + std::string(40, 'D') + "\r\n", 1, 2, 3.0,
         std::string(36, 'D'), ""},
        {"blank line", "\r\n", 0, 0, 0.0, "", ""},
        {"LF alone stays in the last field", "1,2,3,4,5,6,7,8,9,10,abc\n", 1, 2, 3.0, "4", "abc\n"},
        {"long text cut at its first CR", "1,2,3,4,5,6,7,8,9,10,ab\rcd\r\n", 1, 2, 3.0, "4", "ab"},
        {"fields after the 11th are ignored", "1,2,3,4,5,6,7,8,9,10,lt,more,fields\r\n", 1, 2, 3.0,
         "4", "lt"},
        {"numbers clamp and stop at other characters", "99999999999,-99999999999,1.25x\r\n",
         2147483647u, INT32_MIN, 1.25, "", ""},
        {"negative item code wraps as its 32 bits", "-1,  +7,  -0.5\r\n", 4294967295u, 7, -0.5, "",
         ""},
        {"no number gives 0", "x,y,z\r\n", 0, 0, 0.0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemsRead read(c.line);
        ASSERT_EQ(read.count, 1);
        const ItemRecord& r = read.records[0];
        EXPECT_EQ(r.itemCode, c.itemCode);
        EXPECT_EQ(r.subCode, c.subCode);
        EXPECT_EQ(r.amount, c.amount);
        EXPECT_EQ(r.description, c.description);
        EXPECT_EQ(r.longText, c.longText);
        // Fields that the line does not reach still point to an empty text, so callers can read
        // them without a null check.
        ASSERT_NE(r.dateText, nullptr);
    }
}

// Contents with a NUL use the s suffix, since a plain literal would end at the NUL. CR alone ends
// lines only in a file that has no LF; otherwise it is part of the line. A line led by NUL gives
// no item but leaves the others counted, while a last line of bare separators turns the whole
// count into 0. With a line end, the same separators still leave a field and count as a record.
TEST(ReadItemsFile, LineCounts) {
    struct Case {
        const char* name;
        std::string content;
        int32_t expected;
    } cases[] = {
        {"three lines", "1,a\r\n2,b\r\n3,c\r\n", 3},
        {"last line without line end", "1,a\r\n2,b", 2},
        {"empty file", "", 0},
        {"last line of separators without line end", "1,a\r\n2,b\r\n,,,", 0},
        {"line of separators with line end is a record", "1\r\n,,,\r\n", 2},
        {"line over 1199 characters is one item", std::string(1198, '7') + "\r\n", 1},
        {"line of exactly 1199 characters", std::string(1197, '7') + "\r\n", 1},
        {"a megabyte without line end is one item", std::string(1 << 20, '1'), 1},
        {"lone CR ends lines", "1,a\r2,b\r3,c\r", 3},
        {"lone CR before the last line", "1,a\r2,b", 2},
        {"LF ends lines", "1,a\n2,b\n", 2},
        {"a CR inside a line of a file with LFs ends nothing", "1,a\rb\r\n2,b\r\r\n", 2},
        {"CR LF then LF is a blank line", "1,a\r\n\n", 2},
        {"NUL at the start of a line gives no item", "1,a\r\n\0,9,9\r\n3,c\r\n"s, 2},
        {"NUL-led last line without line end", "1,a\r\n\0"s, 1},
        {"NUL after separators gives no item", "1,a\r\n,,\0\r\n"s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemsRead read(c.content);
        EXPECT_EQ(read.count, c.expected);
    }
}

// "1,2,3," and 1193 letters make exactly 1199 characters, so a reader that split there would start
// a new line at ",2002" and invent an item with that code. Instead 2002 lands in the fifth field,
// 9 in the sixth and 99.99 in the date.
TEST(ReadItemsFile, LongLineIsOneItem) {
    // A text that pushes the line past 1199 characters: its tail is no item of its own.
    std::string line = "1,2,3," + std::string(1193, 'D') + ",2002,9,99.99,BOGUS ITEM,5,6\r\n";
    ItemsRead read(line + "7,8,1.25,NEXT\r\n");
    ASSERT_EQ(read.count, 2);
    EXPECT_EQ(read.records[0].itemCode, 1u);
    EXPECT_EQ(read.records[0].description, std::string(36, 'D'));
    EXPECT_EQ(read.records[0].singleDigit, 2002); // the line's fields go on after the long one
    EXPECT_EQ(read.records[0].dateText, std::string("99.99"));
    EXPECT_EQ(read.records[1].itemCode, 7u);
    EXPECT_EQ(read.records[1].description, std::string("NEXT\r\n"));
}

TEST(ReadItemsFile, LoneCrLinesAreReadLikeCrLfLines) {
    const std::string lines[] = {"12,1,2.50,PAN,1,3,25/12/2024,0,7,8,texto", "13,2,3.50,LECHE"};
    // Both readings use the same file name, taken from the running test. The first is complete
    // before the second overwrites the file, and its texts are in memory by then.
    ItemsRead crLf(lines[0] + "\r\n" + lines[1] + "\r\n");
    ItemsRead cr(lines[0] + "\r" + lines[1] + "\r");
    ASSERT_EQ(crLf.count, 2);
    ASSERT_EQ(cr.count, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cr.records[i].itemCode, crLf.records[i].itemCode);
        EXPECT_EQ(cr.records[i].amount, crLf.records[i].amount);
        EXPECT_STREQ(cr.records[i].dateText, crLf.records[i].dateText);
    }
    EXPECT_STREQ(cr.records[0].longText, "texto");
    EXPECT_STREQ(cr.records[1].description, "LECHE\r"); // the last field keeps its line end
}

// The last line has neither a field nor a line end, and that alone makes the result 0. The second
// line has no values either, but its line end keeps it a record, so the last line is index 3.
TEST(ReadItemsFile, LineWithoutFieldsZeroesTheResult) {
    ItemsRead read("1,a\r\n,,,,\r\n3,c\r\n,,");
    EXPECT_EQ(read.count, 0);
    // The lines with fields are still read, and the arrays are the caller's to release.
    ASSERT_NE(read.records, nullptr);
    EXPECT_EQ(read.records[0].itemCode, 1u);
    EXPECT_EQ(read.records[2].itemCode, 3u);
    EXPECT_NE(read.records[3].longText, nullptr);
}

TEST(ReadItemsFile, NullFileLeavesThePointers) {
    // A plain pointer stands in for ReadResult here, whose destructor would try to release this
    // made-up address. The value 8 is only compared, never followed.
    ItemRecord* records = reinterpret_cast<ItemRecord*>(8);
    ItemTextBlock* blocks = nullptr;
    EXPECT_EQ(ReadItemsFile(nullptr, &records, &blocks), 0);
    EXPECT_EQ(records, reinterpret_cast<ItemRecord*>(8));
}

// Builds a line with all 20 fields, the long text being the last. Only that text varies, so
// expectations about the other 19 hold for every caller.
std::string ExtendedLine(const std::string& longText) {
    return "A|42|7|1.50|PAN|INTEGRAL|1|3|4|5|6|12.345|25/12/2024|5.3.24|0.25|CORTO|9|10|8|" +
           longText + "\r\n";
}

// The values differ enough to show a swapped field, for example 4, 5 and 6 in the three
// neighbouring numbers. The long text comes back with an ESC because the code page is not 936.
TEST(ReadExtendedItemsFile, EveryField) {
    ExtendedRead read(ExtendedLine("texto largo"), 1252);
    ASSERT_EQ(read.count, 1);
    const ExtendedItemRecord& r = read.records[0];
    EXPECT_EQ(r.registerKind, 'A');
    EXPECT_EQ(r.itemCode, 42u);
    EXPECT_EQ(r.subCode, 7);
    EXPECT_EQ(r.amount, 1.5);
    EXPECT_STREQ(r.description, "PAN");
    EXPECT_STREQ(r.description2, "INTEGRAL");
    EXPECT_EQ(r.singleDigit, 1);
    EXPECT_EQ(r.fourDigits, 3);
    EXPECT_EQ(r.twoDigitsA, 4);
    EXPECT_EQ(r.twoDigitsB, 5);
    EXPECT_EQ(r.twoDigitsC, 6);
    EXPECT_EQ(r.secondAmount, 12.345);
    EXPECT_STREQ(r.dateText, "25/12/2024");
    EXPECT_STREQ(r.secondDateText, "5.3.24");
    EXPECT_EQ(r.thirdAmount, 0.25);
    EXPECT_STREQ(r.shortText, "CORTO");
    EXPECT_EQ(r.twoDigitsD, 9);
    EXPECT_EQ(r.twoDigitsE, 10);
    EXPECT_EQ(r.closingDigit, 8);
    EXPECT_EQ(std::string(r.longText), "texto largo" + kEsc);
}

// The ESC is added only when the line reaches the 20th field. "A|1" and 18 bars get there with an
// empty text, which becomes a single ESC; the line with 14 bars stops at the short text and its
// long text stays empty. An ESC anywhere in the text prevents a second one. The cut to 2048 comes
// first, so a closed text can hold 2049 bytes.
TEST(ReadExtendedItemsFile, Lines) {
    struct Case {
        const char* name;
        std::string line;
        unsigned codePage;
        char kind;
        uint32_t itemCode;
        std::string shortText;
        std::string longText;
    } cases[] = {
        {"M-anything gives M", "M-anything|5\r\n", 1252, 'M', 5, "", ""},
        {"empty long text is closed", "A|1" + std::string(18, '|') + "\r\n", 1252, 'A', 1, "",
         kEsc},
        {"ESC added on 1252", ExtendedLine("abc"), 1252, 'A', 42, "CORTO", "abc" + kEsc},
        {"no ESC on 936", ExtendedLine("abc"), 936, 'A', 42, "CORTO", "abc"},
        {"ESC added on 950", ExtendedLine("abc"), 950, 'A', 42, "CORTO", "abc" + kEsc},
        {"text holding an ESC is kept", ExtendedLine("a" + kEsc + "bc"), 1252, 'A', 42, "CORTO",
         "a" + kEsc + "bc"},
        {"short text cut to 13", "B|1" + std::string(14, '|') + "ABCDEFGHIJKLMNOP\r\n", 1252, 'B',
         1, "ABCDEFGHIJKLM", ""},
        {"blank line has CR as its kind", "\r\n", 1252, '\r', 0, "", ""},
        {"long text cut to 2048, then closed", ExtendedLine(std::string(2500, 'L')), 1252, 'A', 42,
         "CORTO", std::string(2048, 'L') + kEsc},
        {"long text cut to 2048 on 936", ExtendedLine(std::string(2500, 'L')), 936, 'A', 42,
         "CORTO", std::string(2048, 'L')},
        {"long text cut at CR", ExtendedLine("x\ry"), 1252, 'A', 42, "CORTO", "x" + kEsc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtendedRead read(c.line, c.codePage);
        ASSERT_EQ(read.count, 1);
        const ExtendedItemRecord& r = read.records[0];
        EXPECT_EQ(r.registerKind, c.kind);
        EXPECT_EQ(r.itemCode, c.itemCode);
        EXPECT_EQ(r.shortText, c.shortText);
        EXPECT_EQ(r.longText, c.longText);
        // Texts beyond the end of a short line are empty, not null, as in the plain format.
        ASSERT_NE(r.description2, nullptr);
        ASSERT_NE(r.secondDateText, nullptr);
    }
}

// The limits tried are counted with CR and LF: 2998 letters make a line of 3000 characters, 2997
// one of 2999. The case of 2000 letters shows that the plain format's length is not used here.
TEST(ReadExtendedItemsFile, LineCounts) {
    struct Case {
        const char* name;
        std::string content;
        int32_t expected;
    } cases[] = {
        {"three lines", "A|1\r\nB|2\r\nM|3\r\n", 3},
        {"last line of separators without line end", "A|1\r\n|||", 0},
        {"empty file", "", 0},
        {"line over 2999 characters is one item", std::string(2998, 'A') + "\r\n", 1},
        {"lone CR ends lines", "A|1\rB|2\r", 2},
        {"NUL at the start of a line gives no item", "\0|1\r\nB|2\r\n"s, 1},
        {"line of exactly 2999 characters", std::string(2997, 'A') + "\r\n", 1},
        {"a 1199-character limit does not apply", std::string(2000, 'A') + "\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtendedRead read(c.content, 1252);
        EXPECT_EQ(read.count, c.expected);
    }
}

TEST(ReadExtendedItemsFile, LongUtf8TextStaysInItsItem) {
    // 1,500 two-byte characters: the line passes 2999 bytes and is still one item.
    std::string text;
    for (int i = 0; i < 1500; ++i)
        text += "\xC3\xB1";
    ExtendedRead read(ExtendedLine(text) + ExtendedLine("dos"), 1252);
    ASSERT_EQ(read.count, 2);
    // The cut counts bytes, not characters: 2048 bytes are 1024 of these two-byte characters, so
    // none is split here. With an odd offset the last one would be.
    EXPECT_EQ(read.records[0].longText, text.substr(0, 2048) + kEsc);
    EXPECT_EQ(read.records[1].itemCode, 42u);
    EXPECT_EQ(read.records[1].longText, "dos" + kEsc);
}

// Follows one line from the file into both builders. The amount 1.50 ends as 0000150, and the text
// piece is 3 letters, the ESC and 112 spaces, 116 in all.
TEST(ReadExtendedItemsFile, RecordsFeedTheRegisterBuilder) {
    ExtendedRead read(ExtendedLine("abc"), 1252);
    ASSERT_EQ(read.count, 1);
    RegisterSlot slots[2] = {};
    BuildExtendedItemRegister(slots[0], read.records[0]);
    EXPECT_EQ(std::string(slots[0].text, 19), "AGA0000420070000150");
    // The reader's ESC closes the text: the builder adds none of its own.
    EXPECT_EQ(BuildTextRegisters(slots + 1, 1, read.records[0].longText, 42), 1);
    EXPECT_EQ(std::string(slots[1].text), "X40000004201abc" + kEsc + std::string(112, ' '));
}

TEST(ReadExtendedItemsFile, OpensPrefixFollowedByTheFileName) {
    const std::string folder = "extended_prefix";
    std::filesystem::create_directories(folder);
    // The reader puts the prefix straight before its own relative path and adds no separator, so
    // the prefix has to bring one.
    const std::string prefix = folder + platform::kPathSeparator;
    WriteFileBytes(prefix + "." + platform::kPathSeparator + "kestrolanItems2.txt",
                   ExtendedLine("uno") + "B|3|4\r\n");
    ReadResult<ExtendedItemRecord> read;
    read.count = ReadExtendedItemsFile(prefix.c_str(), &read.records, &read.blocks);
    ASSERT_EQ(read.count, 2);
    EXPECT_EQ(read.records[1].registerKind, 'B');
    EXPECT_EQ(read.records[1].subCode, 4);
    // The ESC follows the process's code page.
    std::string expected = platform::AnsiCodePage() == 936 ? "uno" : "uno" + kEsc;
    EXPECT_EQ(read.records[0].longText, expected);

    // Missing file, and a path past 1023 characters: 0, pointers untouched.
    ExtendedItemRecord* records = reinterpret_cast<ExtendedItemRecord*>(8);
    ItemTextBlock* blocks = reinterpret_cast<ItemTextBlock*>(8);
    EXPECT_EQ(ReadExtendedItemsFile("no_such_folder/", &records, &blocks), 0);
    // The 1010 letters and the 16 characters of the prefix already make 1026 before the file name
    // is added.
    std::string longPrefix = prefix + std::string(1010, 'p');
    EXPECT_EQ(ReadExtendedItemsFile(longPrefix.c_str(), &records, &blocks), 0);
    EXPECT_EQ(records, reinterpret_cast<ExtendedItemRecord*>(8));
    EXPECT_EQ(blocks, reinterpret_cast<ItemTextBlock*>(8));
}

} // namespace

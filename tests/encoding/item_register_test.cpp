/*
 * Checks how a plain item becomes one 128-character register, and the three conversions its fields
 * rest on: amounts to whole hundredths or thousandths, date texts to digits, and numbers to
 * zero-padded text. The register tests start from a shared example item, change a field or two and
 * read the result by position. The collector tests build the same item twice, with and without a
 * list of warnings, because reporting a cut value must not alter what is sent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "encoding/item_register.h"
#include "encoding/register_fields.h"
#include "support/example_items.h"

namespace {

// Reads up to the first NUL, so the slot has to be terminated before this is called.
std::string Text(const RegisterSlot& slot) {
    return std::string(slot.text);
}

// Builds without a collector, which makes it the reference for the test that passes one.
std::string Build(const ItemRecord& item) {
    RegisterSlot slot;
    std::memset(&slot, 0x55, sizeof slot); // a builder clears what it does not write
    BuildItemRegister(slot, item);
    EXPECT_EQ(slot.reserved, 0);
    EXPECT_EQ(slot.text[128], '\0');
    EXPECT_EQ(slot.text[129], '\0');
    return Text(slot);
}

TEST(ItemRegister, FullExample) {
    std::string expected = support::ExampleItemRegister();
    ASSERT_EQ(expected.size(), 128u);
    EXPECT_EQ(Build(support::ExampleItem()), expected);
}

// Each case changes one field of the example and checks the positions of that field.
struct FieldCase {
    const char* name;
    void (*change)(ItemRecord&);
    // Zero-based offset in the register's text. The length of `expected` decides how much is
    // compared, so an entry can reach into the next field: the empty description checks 40 spaces
    // from 19 to 58.
    size_t position;
    const char* expected;
};

// A value is formatted first and cut afterwards, which keeps the leading characters: -3 in a field
// of one leaves only the minus sign. 1e12 is first clamped to 2147483647 and then cut to 2147483.
// The item code is printed unsigned here, so 4294967295 gives 429496.
const FieldCase kFieldCases[] = {
    {"long item code loses trailing digits", [](ItemRecord& i) { i.itemCode = 1234567; }, 3,
     "123456"},
    {"largest item code", [](ItemRecord& i) { i.itemCode = 4294967295u; }, 3, "429496"},
    {"negative sub code keeps its sign", [](ItemRecord& i) { i.subCode = -5; }, 9, "-05"},
    {"long sub code", [](ItemRecord& i) { i.subCode = 12345; }, 9, "123"},
    {"amount 12.346", [](ItemRecord& i) { i.amount = 12.346; }, 12, "0001235"},
    {"amount 12.345 is exactly .5 and rounds down", [](ItemRecord& i) { i.amount = 12.345; }, 12,
     "0001234"},
    {"amount 1.005", [](ItemRecord& i) { i.amount = 1.005; }, 12, "0000100"},
    {"amount 0", [](ItemRecord& i) { i.amount = 0; }, 12, "0000000"},
    {"negative amount", [](ItemRecord& i) { i.amount = -1.10; }, 12, "-000110"},
    {"amount beyond 32 bits is clamped", [](ItemRecord& i) { i.amount = 1e12; }, 12, "2147483"},
    {"single digit 12 keeps its first", [](ItemRecord& i) { i.singleDigit = 12; }, 59, "1"},
    {"negative single digit", [](ItemRecord& i) { i.singleDigit = -3; }, 59, "-"},
    {"four digits", [](ItemRecord& i) { i.fourDigits = 123456; }, 60, "1234"},
    {"empty description", [](ItemRecord& i) { i.description = ""; }, 19,
     "                                        "},
    {"missing description counts as empty", [](ItemRecord& i) { i.description = nullptr; }, 19,
     "                    "},
    {"30-byte description gives 20",
     [](ItemRecord& i) { i.description = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"; }, 19,
     "ABCDEFGHIJKLMNOPQRST                    "},
    {"date without separator", [](ItemRecord& i) { i.dateText = "7"; }, 77, "000007"},
    {"date with a three-digit day keeps six", [](ItemRecord& i) { i.dateText = "123/4/5"; }, 77,
     "123040"},
    {"closing digit", [](ItemRecord& i) { i.closingDigit = 98; }, 112, "9"},
};

TEST(ItemRegister, FieldsAreCutToTheirWidth) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(c.name);
        // Starts again from the example in each round, so one case's change does not reach the
        // next.
        ItemRecord item = support::ExampleItem();
        c.change(item);
        std::string text = Build(item);
        ASSERT_EQ(text.size(), 128u);
        EXPECT_EQ(text.substr(c.position, std::strlen(c.expected)), c.expected);
        // The fields around the changed one stay in place.
        EXPECT_EQ(text.substr(0, 3), "AGM");
        // The 13 zeros at 64 end right before the date at 77, and the 15 at 113 follow the closing
        // digit at 112. A field written too wide would disturb one of these stretches or the total
        // length.
        EXPECT_EQ(text.substr(64, 13), std::string(13, '0'));
        EXPECT_EQ(text.substr(113), std::string(15, '0'));
    }
}

// A collector hears of every value that did not fit its field, and the register is the same
// byte for byte with or without one.
TEST(ItemRegister, CutValuesAreTold) {
    struct Case {
        const char* name;
        void (*change)(ItemRecord&);
        std::vector<std::vector<std::string>> told; // field, value, sent
    };
    // For a date, "did not fit" also covers texts that are not a plausible date. 2024-12-25 has
    // neither slash nor point, so it is read as the number 2024 and sent as 002024. Month 13 is
    // sent as written but still told. An empty date is not told, although it goes out as zeros.
    const Case cases[] = {
        {"nothing cut", [](ItemRecord&) {}, {}},
        {"seven-digit item code",
         [](ItemRecord& i) { i.itemCode = 1234567; },
         {{"itemCode", "1234567", "123456"}}},
        {"amount beyond seven digits",
         [](ItemRecord& i) { i.amount = 123456.78; },
         {{"amount", "12345678", "1234567"}}},
        {"negative amount that fits", [](ItemRecord& i) { i.amount = -1.1; }, {}},
        {"30-byte description",
         [](ItemRecord& i) { i.description = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"; },
         {{"description", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRST"}}},
        {"20-byte description fits",
         [](ItemRecord& i) { i.description = "ABCDEFGHIJKLMNOPQRST"; },
         {}},
        {"date with a four-digit year fits", [](ItemRecord& i) { i.dateText = "25/12/2024"; }, {}},
        {"date with dashes goes out as a number",
         [](ItemRecord& i) { i.dateText = "2024-12-25"; },
         {{"dateText", "2024-12-25", "002024"}}},
        {"month 13",
         [](ItemRecord& i) { i.dateText = "01/13/24"; },
         {{"dateText", "01/13/24", "011324"}}},
        {"no date at all", [](ItemRecord& i) { i.dateText = ""; }, {}},
        {"two fields at once",
         [](ItemRecord& i) {
             i.fourDigits = 12345;
             i.closingDigit = -1;
         },
         {{"fourDigits", "12345", "1234"}, {"closingDigit", "-1", "-"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemRecord item = support::ExampleItem();
        c.change(item);
        EncodingWarnings warnings;
        // Sets the item index and code that the warnings carry; the builder gets only the record
        // and the collector, so the index 3 can come from nowhere else.
        warnings.Begin(3, item.itemCode);
        RegisterSlot told;
        BuildItemRegister(told, item, &warnings);
        EXPECT_EQ(Text(told), Build(item));
        // Stops here on a different number of warnings, since the loop below indexes both lists.
        ASSERT_EQ(warnings.list.size(), c.told.size());
        for (size_t k = 0; k < c.told.size(); ++k) {
            EXPECT_EQ(warnings.list[k].item, 3);
            EXPECT_EQ(warnings.list[k].itemCode, item.itemCode);
            EXPECT_EQ(warnings.list[k].field, c.told[k][0]);
            EXPECT_EQ(warnings.list[k].value, c.told[k][1]);
            EXPECT_EQ(warnings.list[k].sent, c.told[k][2]);
        }
    }
}

// Scales the amount, rounds it to a whole number and clamps it to 32 bits. An exact half goes
// towards zero for both signs: 1234.5 gives 1234 and -1234.5 gives -1234. Infinities clamp like
// large values, and NaN gives 0.
TEST(RoundAmount, FollowsTheHalfDownRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double amount;
        int factor;
        int32_t expected;
    } cases[] = {
        {12.345, 100, 1234},
        {12.346, 100, 1235},
        {1.005, 100, 100},
        {2.5, 100, 250},
        {0.125, 1000, 125},
        {0.0005, 1000, 0}, // 0.5 exactly: down
        {0.0016, 1000, 2},
        {1.10, 100, 110},
        {-1.10, 100, -110}, // twin of 1.10
        {-12.346, 100, -1235},
        {-12.345, 100, -1234},
        {-0.004, 100, 0},
        {21474836.47, 100, 2147483647},
        {21474836.48, 100, 2147483647},
        {-21474836.48, 100, INT32_MIN},
        {-1e300, 100, INT32_MIN},
        {1e300, 1000, INT32_MAX},
        {inf, 100, INT32_MAX},
        {-inf, 100, INT32_MIN},
        {nan, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.amount << " x " << c.factor);
        EXPECT_EQ(RoundAmount(c.amount, c.factor), c.expected);
    }
}

// With two separators of one kind, the day and month are read as numbers and the year from the
// last two characters: 1/2/1999 gives 01, 02 and 99. With only one, the result is all zeros.
// Without any, the whole text is read as one number padded to six.
TEST(FormatDateField, Examples) {
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {"25/12/2024", "251224"},
        {"5.3.24", "050324"},
        {"1/2/3", "010203"},
        {"12/2024", "000000"},
        {"1/2", "000000"},
        {"311224", "311224"},
        {"7", "000007"},
        {"ABC", "000000"},
        {"", "000000"},
        {"-5", "-00005"},
        {"123/4/5", "1230405"}, // the register keeps the first six
        {"1/2.3", "000000"},    // the second separator must be of the same kind
        {"1.2/3/4", "010304"},  // "/" wins over "." wherever it is
        {"1/2/1999", "010299"}, // the year is read from its last two characters
        {" 9/ 8/ 7", "090807"},
        {"99999999999/1/1", "21474836470101"}, // the day is clamped, never overflows
        {"1/2/abc", "0102"
                    "00"},
        // Separators past the first 24 characters are not seen; the number is then read
        // from the whole text.
        {std::string(22, '0') + "42/1/1", "000042"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The result can be longer than the six characters a register keeps: a clamped day gives
        // 2147483647 followed by 0101, 14 characters and the NUL. The buffer therefore needs the
        // full field size.
        char out[kDateFieldSize];
        std::memset(out, 'x', sizeof out);
        FormatDateField(c.text.c_str(), out);
        EXPECT_STREQ(out, c.expected);
    }
    char out[kDateFieldSize];
    FormatDateField(nullptr, out);
    EXPECT_STREQ(out, "000000");
}

// The width is a minimum, not a limit: 1234567 in width 3 keeps all its digits, and cutting is
// left to the register. A minus sign counts towards the width and stands before the zeros, so -5
// in width 3 is -05.
TEST(FormatZeroPadded, PrintsAsPrintfDoes) {
    const int64_t values[] = {0,         1,          -1,        5,        -5,      42,
                              99,        100,        -100,      123456,   1234567, INT32_MAX,
                              INT32_MIN, UINT32_MAX, INT64_MAX, INT64_MIN};
    for (int64_t value : values) {
        for (int width : {1, 2, 3, 5, 6, 7}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%0*lld", width, (long long)value);
            char out[encoding::kNumberTextSize];
            int length = encoding::FormatZeroPadded(out, value, width);
            EXPECT_STREQ(out, expected) << value << " width " << width;
            // The returned length leaves out the NUL.
            EXPECT_EQ(length, int(std::strlen(expected)));
        }
    }
}

} // namespace

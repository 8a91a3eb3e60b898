/*
 * Checks the two text-to-number readers against tables of inputs and expected values, with null
 * and overflow to infinity tested apart from the tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "encoding/number_text.h"

namespace {

// The 26-digit rows exceed even 64 bits, so clamping must happen while digits accumulate; the
// zero-padded 42 shows that length alone must not trigger it.
TEST(ReadInteger, AsAtoiWithClamping) {
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"12", 12},
        {"  -7x", -7},
        {"+5", 5},
        {"\t\r\n 3", 3},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+-1", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
        {"0000000000000000000000000042", 42},
        {"1 2", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoding::ReadInteger(c.text), c.expected) << c.text;
    EXPECT_EQ(encoding::ReadInteger(nullptr), 0);
}

// A comma ends the number, so "1,5" reads as 1.0.
TEST(ReadDecimal, PointIsTheDecimalSeparator) {
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"2.50", 2.5}, {" -0.5", -0.5}, {"+1.25", 1.25}, {".5", 0.5},
        {"5.", 5.0},   {"1,5", 1.0},    {"3x", 3.0},     {"", 0.0},
        {"abc", 0.0},  {"--1", 0.0},    {"1e3", 1000.0}, {"12.345\r\n", 12.345},
    };
    // Equality is exact: 12.345 has no finite binary form, so the reader must round to the same
    // double as the literal.
    for (const Case& c : cases)
        EXPECT_EQ(encoding::ReadDecimal(c.text), c.expected) << c.text;
    EXPECT_TRUE(std::isinf(encoding::ReadDecimal("1e999")));
    EXPECT_EQ(encoding::ReadDecimal(nullptr), 0.0);
}

} // namespace

// The checker: every finding against small fixture files (one fault per line or section), the
// records a host passes (values no file can hold, code pages), and the JSON of the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check/file_checks.h"
#include "check/findings.h"
#include "check/item_checks.h"
#include "encoding/item_register.h"
#include "kestrolan.h"

namespace {

using check::Finding;
using check::Findings;
using check::Severity;

// One row of an expected list. Rows are matched to findings by position, so they stand in the
// order in which the checker reports.
struct Expected {
    int64_t line;
    const char* field;
    Severity severity;
    const char* sent; // null: not compared
};

void ExpectFindings(const Findings& findings, const std::vector<Expected>& expected) {
    // A wrong count stops here, before the loop could index past the findings. It ends only this
    // helper; the calling test goes on.
    ASSERT_EQ(findings.List().size(), expected.size()) << check::FindingsText(findings);
    for (size_t i = 0; i < expected.size(); ++i) {
        const Finding& f = findings.List()[i];
        const Expected& e = expected[i];
        EXPECT_EQ(f.line, e.line) << i << ": " << f.message;
        EXPECT_EQ(f.field, e.field) << i << ": " << f.message;
        EXPECT_EQ(f.severity, e.severity) << i << ": " << f.message;
        if (e.sent) {
            EXPECT_EQ(f.sent, e.sent) << i << ": " << f.message;
        }
        EXPECT_FALSE(f.message.empty());
    }
}

constexpr Severity E = Severity::Error;
constexpr Severity W = Severity::Warning;

TEST(CheckFiles, EveryFindingOfTheExtendedItemsFixture) {
    Findings findings;
    check::CheckItemsFile("items2_findings.txt", true, 1252, findings);
    ExpectFindings(findings, {
                                 {2, "itemCode", E, "123456"},
                                 {2, "longText", E, "X40012345670"},
                                 {3, "itemCode", E, "429496"},
                                 {3, "longText", E, "X400-0000501"},
                                 {4, "amount", E, "1234567"},
                                 {5, "amount", E, "2147483"},
                                 {6, "amount", E, "0000000"},
                                 {7, "secondAmount", E, "2147483"},
                                 {8, "amount", E, "-000250"},
                                 {9, "thirdAmount", E, "12345"},
                                 {10, "dateText", E, "329900"},
                                 {11, "secondDateText", E, "000000"},
                                 {12, "description", W, "PAN DE MOLDE INTEGRA"},
                                 {14, "description2", W, nullptr},
                                 {15, "subCode", W, "-05"},
                                 {16, "fourDigits", W, "1234"},
                                 {17, "longText", W, nullptr},
                                 {18, "itemCode", E, "000100"},
                                 {19, "twoDigitsA", W, "10"},
                                 {13, "shortText", W, nullptr}, // cut by the reader itself
                             });
    // The 13 errors and 7 warnings add up to the 20 rows above, so the counters must agree with
    // the list.
    EXPECT_EQ(findings.Errors(), 13);
    EXPECT_EQ(findings.Warnings(), 7);
}

TEST(CheckFiles, EveryFindingOfTheScalesIniFixture) {
    Findings findings;
    check::CheckScalesIniFile("scales_findings.ini", findings);
    ExpectFindings(findings, {
                                 {13, "scale02.MasterAddress", E, nullptr},
                                 {18, "scale03.IpAddress", E, nullptr},
                                 {21, "scale04.MasterAddress", E, nullptr},
                                 {22, "scale04.IpAddress", E, nullptr},
                                 {23, "scale04.Group", E, nullptr},
                                 {29, "scale05.TxPort", E, nullptr},
                                 {28, "scale05.RxPort", E, nullptr},
                                 {31, "scale06.IpAddress", E, nullptr},
                                 {33, "scale06.RxPort", E, nullptr},
                                 {34, "scale06.LogsPath", W, nullptr},
                                 {-1, "scale07", E, nullptr},
                             });
}

// Not even a warning is allowed on the samples, so a new or stricter check that fires on ordinary
// files shows up here.
TEST(CheckFiles, SamplesCheckClean) {
    for (const char* ini : {"kestrolanScales.ini"}) {
        Findings findings;
        check::CheckScalesIniFile(ini, findings);
        EXPECT_EQ(findings.List().size(), 0u) << check::FindingsText(findings);
    }
    Findings items;
    check::CheckItemsFile("kestrolanItems.txt", false, 1252, items);
    EXPECT_EQ(items.List().size(), 0u) << check::FindingsText(items);
    Findings items2;
    check::CheckItemsFile("kestrolanItems2.txt", true, 1252, items2);
    EXPECT_EQ(items2.List().size(), 0u) << check::FindingsText(items2);
}

TEST(CheckFiles, MissingFilesAndFilesTheReaderRefuses) {
    // Both checks add to the same Findings, in call order. A file that cannot be read is itself an
    // error, without a line, and not an empty result.
    Findings missing;
    check::CheckScalesIniFile("no-such.ini", missing);
    check::CheckItemsFile("no-such.txt", false, 1252, missing);
    ExpectFindings(missing, {{-1, "file", E, nullptr}, {-1, "file", E, nullptr}});
}

// A record that gives no finding as it stands, so a test that changes one field sees only the
// findings of that change.
ItemRecord Item(uint32_t code, double amount) {
    ItemRecord r{};
    r.itemCode = code;
    r.amount = amount;
    r.description = "PAN";
    r.dateText = "25/12/2024";
    return r;
}

TEST(CheckRecords, AmountsNoFileCanHoldAndTheirClampedDigits) {
    // Amounts go as hundredths in seven characters. Values beyond 32 bits are clamped first and
    // then cut: 2147483647 leaves 2147483, and -2147483648 leaves -214748 with its sign. 99999.99
    // is 9999999, exactly seven digits, while one hundredth more would need eight.
    struct Case {
        double amount;
        const char* sent;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), "2147483"},
        {-std::numeric_limits<double>::infinity(), "-214748"},
        {std::nan(""), "0000000"},
        {1e308, "2147483"},
        {99999.99, nullptr}, // the largest that fits: no finding
    };
    for (const Case& c : cases) {
        ItemRecord r = Item(1, c.amount);
        Findings findings;
        check::CheckItemRecords(&r, 1, 1252, findings);
        // In this table a null means that the amount gives no finding at all, not that the sent
        // text goes uncompared.
        if (!c.sent) {
            EXPECT_EQ(findings.List().size(), 0u) << check::FindingsText(findings);
            continue;
        }
        ASSERT_EQ(findings.List().size(), 1u) << c.amount;
        EXPECT_EQ(findings.List()[0].field, "amount");
        EXPECT_EQ(findings.List()[0].sent, c.sent) << c.amount;
        EXPECT_EQ(findings.List()[0].severity, E);
    }
}

TEST(CheckRecords, CutCodesCollideWithTheItemTheyBecome) {
    // The second record loses its last digit and goes as 123456, the first record's code. That
    // makes two errors, the second of which must say that one item overwrites another. Records
    // from memory have no line, hence -1.
    ItemRecord items[] = {Item(123456, 1.0), Item(1234567, 1.0)};
    Findings findings;
    check::CheckItemRecords(items, 2, 1252, findings);
    ExpectFindings(findings, {{-1, "itemCode", E, "123456"}, {-1, "itemCode", E, "123456"}});
    EXPECT_NE(findings.List()[1].message.find("overwrites"), std::string::npos);
}

TEST(CheckRecords, DoubleByteTextsUnderTheirCodePages) {
    // The same bytes are judged by the code page. In the fourth row 19 digits and a two-byte
    // character make 21 bytes, so the cut at 20 keeps a lone lead byte. In the fifth row both
    // bytes exist in 1252, and the finding comes from their reading as a UTF-8 pair.
    struct Case {
        unsigned codePage;
        const char* description;
        bool finding;
    } cases[] = {
        {936, "\xC4\xE3\xBA\xC3", false},           // two sound characters
        {936, "\xC4\xE3\xBA", true},                // a lead byte without its trail byte
        {950, "\xA4\x40\xA4", true},                // the same under 950
        {936, "0123456789012345678\xC4\xE3", true}, // the cut at 20 bytes splits the pair
        {1252, "PA\xC3\x91", true},                 // UTF-8 in a 1252 text
        {1252, "PA\xD1", false},                    // the 1252 letter itself
        {1252, "A\x81", true},                      // a byte 1252 does not use
    };
    for (const Case& c : cases) {
        ItemRecord r = Item(1, 1.0);
        r.description = c.description;
        Findings findings;
        check::CheckItemRecords(&r, 1, c.codePage, findings);
        EXPECT_EQ(findings.List().size(), c.finding ? 1u : 0u)
            << c.codePage << " " << check::FindingsText(findings);
    }
}

TEST(CheckRecords, DatesThatAreDates) {
    // Empty and 0 pass as no date, and six digits pass without separators. A one-digit day or
    // month is accepted but a one-digit year is not, the parts must be exactly three, and the day
    // must exist: 29 February passes in 2024 and fails in 2023.
    struct Case {
        const char* text;
        bool date;
    } cases[] = {
        {"", true},         {"25/12/2024", true}, {"5.3.24", true},      {"29/02/2024", true},
        {"311224", true},   {"0", true},          {"29/02/2023", false}, {"32/99/abcd", false},
        {"12/2024", false}, {"ABC", false},       {"1/2/3", false},      {"25/12/2024/1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDateText(c.text), c.date) << c.text;
}

TEST(CheckExports, JsonShapeAndEmptyInput) {
    nlohmann::json empty = nlohmann::json::parse(CheckItems(nullptr, 0));
    EXPECT_EQ(empty["findings"].size(), 0u);
    EXPECT_EQ(empty["errors"], 0);
    // A null pointer with a count of 5 must count as no items, without the pointer being read.
    EXPECT_EQ(nlohmann::json::parse(CheckItems2(nullptr, 5))["warnings"], 0);

    ItemRecord r = Item(1234567, 1.0);
    r.description =
        "PA\xD1 CON \xC3\x91"; // a 1252 letter and a UTF-8 pair: valid JSON all the same
    // The byte D1 followed by a space is not valid UTF-8, so the parse would throw if the export
    // copied the description as it is.
    nlohmann::json doc = nlohmann::json::parse(CheckItems(&r, 1));
    // One error for the seven-digit code and one warning for the description, the error first.
    ASSERT_EQ(doc["findings"].size(), 2u);
    const nlohmann::json& f = doc["findings"][0];
    EXPECT_EQ(f["severity"], "error");
    // The item index counts from 0. The line is null because the record came from memory, where a
    // Finding itself holds -1.
    EXPECT_EQ(f["item"], 0);
    EXPECT_TRUE(f["line"].is_null());
    EXPECT_EQ(f["code"], 1234567);
    EXPECT_EQ(f["field"], "itemCode");
    // The value is what the record holds and sent is what a scale would get after the cut to six
    // digits.
    EXPECT_EQ(f["value"], "1234567");
    EXPECT_EQ(f["sent"], "123456");
    EXPECT_EQ(doc["errors"], 1);
    EXPECT_EQ(doc["warnings"], 1);
}

} // namespace

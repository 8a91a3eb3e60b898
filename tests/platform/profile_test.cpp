// One table of INI cases that runs against our own reader natively and against the system's
// profile functions in the Windows build: both must give the same answers.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// The integer reads of the table all pass this default.
constexpr int kIntDefault = -77;

struct IniCase {
    const char* name;
    std::string_view content; // nullptr data: no file at all
    const char* section;
    const char* key;
    const char* defaultValue;
    unsigned size;
    const char* text;
    unsigned count;
    int number;
};

const IniCase kCases[] = {
    // Where the file, the section or the key is missing, the default answers.
    {"MissingFile", {}, "s", "k", "dflt", 64, "dflt", 4, kIntDefault},
    {"EmptyFile", ""sv, "s", "k", "d", 64, "d", 1, kIntDefault},
    {"MissingSection", "[config]\r\nscales=2\r\n"sv, "other", "scales", "d", 64, "d", 1,
     kIntDefault},
    {"MissingKey", "[config]\r\nscales=2\r\n"sv, "config", "x", "d", 64, "d", 1, kIntDefault},
    // Line ends.
    {"CrLf", "[config]\r\nscales=2\r\n"sv, "config", "scales", "d", 64, "2", 1, 2},
    {"Lf", "[config]\nscales=2\n"sv, "config", "scales", "d", 64, "2", 1, 2},
    {"LoneCr", "[config]\rscales=2\rx=3\r"sv, "config", "x", "d", 64, "3", 1, 3},
    {"MixedEnds", "[s]\r\nk=1\r\r\nz=3\n"sv, "s", "z", "d", 64, "3", 1, 3},
    {"NoFinalLineEnd", "[s]\nk=abc"sv, "s", "k", "d", 64, "abc", 3, 0},
    // Names without case, blanks trimmed around names, values and the names asked for.
    {"OtherCase", "[Config]\nSCALES=2\n"sv, "CONFIG", "scales", "d", 64, "2", 1, 2},
    {"BlanksAround", "  [ config ]  \n   scales   =   2 3   \n"sv, "config", "scales", "d", 64,
     "2 3", 3, 2},
    {"TabsAround", "\t[\tconfig\t]\t\n\tscales\t=\t2\t\n"sv, "config", "scales", "d", 64, "2", 1,
     2},
    {"BlanksInQuery", "[config]\nscales=2\n"sv, " config ", " scales ", "d", 64, "2", 1, 2},
    {"InnerBlanksKept", "[s]\nk=a   b\n"sv, "s", "k", "d", 64, "a   b", 5, 0},
    {"InnerBlanksOfKey", "[s]\nk  x=1\n"sv, "s", "k x", "d", 64, "d", 1, kIntDefault},
    {"ControlBlanksTrimmed", "[s]\nk=\v\fa\x1A\n"sv, "s", "k", "d", 64, "a", 1, 0},
    {"OtherControlsKept", "[s]\nk=\x01z\x01\n"sv, "s", "k", "d", 64, "\x01z\x01", 3, 0},
    // Quotes: one matching pair is removed after trimming.
    {"DoubleQuotes", "[s]\nk=\"a b\"\n"sv, "s", "k", "d", 64, "a b", 3, 0},
    {"SingleQuotes", "[s]\nk='a b'\n"sv, "s", "k", "d", 64, "a b", 3, 0},
    {"BlanksInsideQuotes", "[s]\nk=  \" a b \"  \n"sv, "s", "k", "d", 64, " a b ", 5, 0},
    {"MismatchedQuotes", "[s]\nk=\"a b'\n"sv, "s", "k", "d", 64, "\"a b'", 5, 0},
    {"LoneQuote", "[s]\nk=\"\n"sv, "s", "k", "d", 64, "\"", 1, 0},
    {"EmptyQuotes", "[s]\nk=\"\"\n"sv, "s", "k", "d", 64, "", 0, kIntDefault},
    {"QuoteInside", "[s]\nk=\"a\"b\"\n"sv, "s", "k", "d", 64, "a\"b", 3, 0},
    {"QuoteNotFirst", "[s]\nk= \"a\" b\n"sv, "s", "k", "d", 64, "\"a\" b", 5, 0},
    {"QuotedNumber", "[s]\nk=\"42\"\n"sv, "s", "k", "d", 64, "42", 2, 42},
    {"QuotedHex", "[s]\nk='0x10'\n"sv, "s", "k", "d", 64, "0x10", 4, 16},
    // Values that are empty or absent.
    {"EmptyValue", "[s]\nk=\n"sv, "s", "k", "d", 64, "", 0, kIntDefault},
    {"BlankValue", "[s]\nk=   \n"sv, "s", "k", "d", 64, "", 0, kIntDefault},
    {"NoEquals", "[s]\nk\n"sv, "s", "k", "d", 64, "d", 1, kIntDefault},
    {"NoEqualsHidesLaterKey", "[s]\nk\nk=2\n"sv, "s", "k", "d", 64, "d", 1, kIntDefault},
    {"EqualsInValue", "[s]\nk=a=b\n"sv, "s", "k", "d", 64, "a=b", 3, 0},
    {"EmptyKeyName", "[s]\n=1\n"sv, "s", "", "d", 64, "1", 1, 1},
    // ';' and '#' make no comments: such lines are keys with odd names.
    {"SemicolonInValue", "[s]\nk=1 ; c\n"sv, "s", "k", "d", 64, "1 ; c", 5, 1},
    {"SemicolonLine", "[s]\n;k=1\nk=2\n"sv, "s", "k", "d", 64, "2", 1, 2},
    {"SemicolonLineIsKey", "[s]\n;k=1\n"sv, "s", ";k", "d", 64, "1", 1, 1},
    {"HashLine", "[s]\n#k=1\n"sv, "s", "k", "d", 64, "d", 1, kIntDefault},
    {"HashLineIsKey", "[s]\n#k=1\n"sv, "s", "#k", "d", 64, "1", 1, 1},
    // The first of duplicates wins, for keys and for whole sections.
    {"DuplicateKey", "[s]\nK=1\nk=2\n"sv, "s", "k", "d", 64, "1", 1, 1},
    {"DuplicateSection", "[s]\nk=1\n[S]\nk=2\n"sv, "s", "k", "d", 64, "1", 1, 1},
    {"KeyOnlyInSecondSection", "[s]\na=1\n[s]\nk=2\n"sv, "s", "k", "d", 64, "d", 1, kIntDefault},
    // Section headers.
    {"TextAfterHeader", "[s] ; c\nk=1\n"sv, "s", "k", "d", 64, "1", 1, 1},
    {"HeaderToLastBracket", "[a]b]\nk=1\n"sv, "a]b", "k", "d", 64, "1", 1, 1},
    {"UnclosedHeader", "[a]\n[s\nk=1\n"sv, "a", "k", "d", 64, "1", 1, 1},
    {"HeaderWithEquals", "[s]\n[x]=1\n"sv, "s", "[x]", "d", 64, "d", 1, kIntDefault},
    {"KeysBeforeAnyHeader", "k=1\n[s]\n"sv, "", "k", "d", 64, "1", 1, 1},
    {"EmptyHeaderNeverFound", "[]\nk=1\n"sv, "", "k", "d", 64, "d", 1, kIntDefault},
    // Bytes of the file.
    {"ByteOrderMark", "\xEF\xBB\xBF[s]\nk=1\n"sv, "s", "k", "d", 64, "1", 1, 1},
    {"AnsiBytes", "[s]\nk=conexi\xF3n\n"sv, "s", "k", "d", 64, "conexi\xF3n", 8, 0},
    {"NulByteInLine", "[s]\nk=a\0b\nz=2\n"sv, "s", "z", "d", 64, "2", 1, 2},
    {"NulEndsValue", "[s]\nk=a\0b\n"sv, "s", "k", "d", 64, "a", 1, 0},
    {"NulEndsName", "[s]\n\0k=1\n"sv, "s", "", "d", 64, "1", 1, 1},
    {"NulLineIsNamelessKey", "[s]\n\0\n=2\n"sv, "s", "", "d", 64, "d", 1, kIntDefault},
    // Values longer than the buffer: size - 1 characters, count size - 1.
    {"CutToBuffer", "[s]\nk=abcdef\n"sv, "s", "k", "d", 4, "abc", 3, 0},
    {"OneShort", "[s]\nk=abcdef\n"sv, "s", "k", "d", 6, "abcde", 5, 0},
    {"ExactFit", "[s]\nk=abcdef\n"sv, "s", "k", "d", 7, "abcdef", 6, 0},
    {"BufferOfTwo", "[s]\nk=abc\n"sv, "s", "k", "d", 2, "a", 1, 0},
    {"BufferOfOne", "[s]\nk=abc\n"sv, "s", "k", "d", 1, "", 0, 0},
    {"QuotedCut", "[s]\nk=\"abcdef\"\n"sv, "s", "k", "d", 4, "abc", 3, 0},
    {"QuotedRoomToSpare", "[s]\nk=\"abcdef\"\n"sv, "s", "k", "d", 8, "abcdef", 6, 0},
    // The default: trailing spaces dropped (never its last character), then its quotes.
    {"DefaultCut", "[s]\n"sv, "s", "k", "defaultlong", 4, "def", 3, kIntDefault},
    {"DefaultTrailingSpaces", "[s]\n"sv, "s", "k", "  de f  ", 64, "  de f", 6, kIntDefault},
    {"DefaultTabKept", "[s]\n"sv, "s", "k", "de\t", 64, "de\t", 3, kIntDefault},
    {"DefaultOnlySpaces", "[s]\n"sv, "s", "k", "   ", 64, " ", 1, kIntDefault},
    {"DefaultQuoted", "[s]\n"sv, "s", "k", "\"x\"  ", 64, "x", 1, kIntDefault},
    {"DefaultQuotedAfterBlanks", "[s]\n"sv, "s", "k", "  'x'", 64, "  'x'", 5, kIntDefault},
    {"DefaultNull", "[s]\n"sv, "s", "k", nullptr, 64, "", 0, kIntDefault},
    // Integers: leading blanks, one sign, a 0x / 0o / 0b base, digits to the first other
    // character, 32-bit wrap-around, at most 29 characters read.
    {"TrailingText", "[s]\nk=12abc\n"sv, "s", "k", "d", 64, "12abc", 5, 12},
    {"Decimals", "[s]\nk=4.9\n"sv, "s", "k", "d", 64, "4.9", 3, 4},
    {"Negative", "[s]\nk=-5\n"sv, "s", "k", "d", 64, "-5", 2, -5},
    {"Plus", "[s]\nk=+7\n"sv, "s", "k", "d", 64, "+7", 2, 7},
    {"BlankAfterSign", "[s]\nk=- 5\n"sv, "s", "k", "d", 64, "- 5", 3, 0},
    {"TwoSigns", "[s]\nk=-+5\n"sv, "s", "k", "d", 64, "-+5", 3, 0},
    {"LoneSign", "[s]\nk=-\n"sv, "s", "k", "d", 64, "-", 1, 0},
    {"NotANumber", "[s]\nk=abc\n"sv, "s", "k", "d", 64, "abc", 3, 0},
    {"BlanksInQuotesBeforeNumber", "[s]\nk=\"\t 42\"\n"sv, "s", "k", "d", 64, "\t 42", 4, 42},
    {"LeadingZero", "[s]\nk=010\n"sv, "s", "k", "d", 64, "010", 3, 10},
    {"Hex", "[s]\nk=0x1aF\n"sv, "s", "k", "d", 64, "0x1aF", 5, 431},
    {"HexCapitalX", "[s]\nk=0X1a\n"sv, "s", "k", "d", 64, "0X1a", 4, 0},
    {"NegativeHex", "[s]\nk=-0x10\n"sv, "s", "k", "d", 64, "-0x10", 5, -16},
    {"HexWithoutDigits", "[s]\nk=0xg\n"sv, "s", "k", "d", 64, "0xg", 3, 0},
    {"Octal", "[s]\nk=0o17\n"sv, "s", "k", "d", 64, "0o17", 4, 15},
    {"Binary", "[s]\nk=0b101\n"sv, "s", "k", "d", 64, "0b101", 5, 5},
    {"BinaryBadDigit", "[s]\nk=0b2\n"sv, "s", "k", "d", 64, "0b2", 3, 0},
    {"Just31Bits", "[s]\nk=2147483647\n"sv, "s", "k", "d", 64, "2147483647", 10, 2147483647},
    {"Beyond31Bits", "[s]\nk=2147483648\n"sv, "s", "k", "d", 64, "2147483648", 10, INT32_MIN},
    {"Beyond32Bits", "[s]\nk=4294967301\n"sv, "s", "k", "d", 64, "4294967301", 10, 5},
    {"FarBeyond", "[s]\nk=99999999999\n"sv, "s", "k", "d", 64, "99999999999", 11, 1215752191},
    {"BelowMinimum", "[s]\nk=-2147483649\n"sv, "s", "k", "d", 64, "-2147483649", 11, 2147483647},
    {"HexBeyond32Bits", "[s]\nk=0x1FFFFFFFF\n"sv, "s", "k", "d", 64, "0x1FFFFFFFF", 11, -1},
    {"TwentyNineCharacters", "[s]\nk=00000000000000000000000000042\n"sv, "s", "k", "d", 64,
     "00000000000000000000000000042", 29, 42},
    {"ThirtyCharacters", "[s]\nk=000000000000000000000000000042\n"sv, "s", "k", "d", 64,
     "000000000000000000000000000042", 30, 4},
};

std::string CaseFileName(const IniCase& c) {
    return std::string("profile_") + c.name + ".ini";
}

class ProfileTable : public ::testing::TestWithParam<IniCase> {
  protected:
    void SetUp() override {
        const IniCase& c = GetParam();
        file_ = std::filesystem::current_path() / CaseFileName(c);
        std::filesystem::remove(file_);
        if (c.content.data() != nullptr) {
            FILE* f = std::fopen(file_.string().c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(c.content.data(), 1, c.content.size(), f);
            std::fclose(f);
        }
    }
    void TearDown() override { std::filesystem::remove(file_); }

    std::filesystem::path file_;
};

TEST_P(ProfileTable, StringAndIntegerAgreeWithTable) {
    const IniCase& c = GetParam();
    // The library names its files ".\\name"; hosts and tests also pass absolute paths.
    const std::string paths[] = {file_.string(), ".\\" + CaseFileName(c), "./" + CaseFileName(c)};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        char buffer[128];
        std::memset(buffer, '#', sizeof buffer);
        unsigned count =
            platform::ProfileString(c.section, c.key, c.defaultValue, buffer, c.size, path.c_str());
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
        EXPECT_EQ(platform::ProfileInt(c.section, c.key, kIntDefault, path.c_str()), c.number);

        // A file read once for many lookups answers the same.
        const platform::Profile profile(path.c_str());
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(profile.String(c.section, c.key, c.defaultValue, buffer, c.size), c.count);
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
        EXPECT_EQ(profile.Int(c.section, c.key, kIntDefault), c.number);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<IniCase>& info) {
                             return std::string(info.param.name);
                         });

// A small file on disk for the tests below.
class ProfileFile : public ::testing::Test {
  protected:
    void Write(std::string_view content) {
        FILE* f = std::fopen(path_.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }

    std::filesystem::path path_ =
        std::filesystem::current_path() /
        (std::string("profile_file_") +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini");
};

TEST_F(ProfileFile, ListsKeysAndSectionsWhenNameIsNull) {
    Write("[ S ]\na=1\n k2 \n#h=1\n;c=2\nK3 = 3\n[ T ]\n[s]\nz=1\n");
    char buffer[64];
    // Keys of the first section "s" that have a value, not those starting with ';'.
    unsigned count =
        platform::ProfileString("s", nullptr, "d", buffer, sizeof buffer, Path().c_str());
    EXPECT_EQ(std::string(buffer, count), "a\0#h\0K3\0"sv);
    EXPECT_EQ(buffer[count], '\0');
    // Every header in file order, duplicates included.
    count = platform::ProfileString(nullptr, "k", "d", buffer, sizeof buffer, Path().c_str());
    EXPECT_EQ(std::string(buffer, count), "S\0T\0s\0"sv);
    EXPECT_EQ(buffer[count], '\0');
    // A section without keys gives the default; an integer read of a key list gives 0.
    count = platform::ProfileString("T", nullptr, "d", buffer, sizeof buffer, Path().c_str());
    EXPECT_EQ(std::string(buffer, count), "d");
    EXPECT_EQ(platform::ProfileInt("s", nullptr, -5, Path().c_str()), 0);
}

TEST_F(ProfileFile, NameListCutToBuffer) {
    Write("[ab]\n[c]\n");
    // The whole list "ab\0c\0\0" takes 6 bytes and counts 5, but only from a buffer of 7 on;
    // a list that is cut counts size - 2.
    for (unsigned size = 2; size <= 8; ++size) {
        SCOPED_TRACE(size);
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        unsigned count = platform::ProfileString(nullptr, "k", "d", buffer, size, Path().c_str());
        EXPECT_EQ(count, size >= 7 ? 5u : size - 2);
        EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
        if (platform::kPathSeparator == '/') {
            // Ours always ends the list with two NULs, so a reader of the list stops in time.
            EXPECT_EQ(buffer[size >= 7 ? 5 : size - 1], '\0');
            EXPECT_EQ(buffer[size >= 7 ? 4 : size - 2], '\0');
        }
    }
}

TEST_F(ProfileFile, BufferOfSizeZeroIsNotTouched) {
    Write("[s]\nk=abc\n");
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(platform::ProfileString("s", "k", "d", buffer, 0, Path().c_str()), 0u);
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(ProfileFile, RewrittenFileIsReadAfresh) {
    Write("[s]\nk=1\n");
    EXPECT_EQ(platform::ProfileInt("s", "k", -5, Path().c_str()), 1);
    Write("[s]\nk=2\n");
    EXPECT_EQ(platform::ProfileInt("s", "k", -5, Path().c_str()), 2);
    std::filesystem::remove(path_);
    EXPECT_EQ(platform::ProfileInt("s", "k", -5, Path().c_str()), -5);
}

TEST_F(ProfileFile, OneReadServesManySections) {
    // Many sections, each looked up by name, the first of duplicates and the nameless one.
    std::string content = "top=0\n";
    for (int i = 1; i <= 2000; ++i)
        content += "[scale" + std::to_string(i) + "]\nIpAddress=10.0." + std::to_string(i) +
                   "\nTxPort=" + std::to_string(i) + "\n";
    content += "[SCALE7]\nTxPort=99\n";
    Write(content);
    const platform::Profile profile(Path().c_str());
    char buffer[32];
    for (int i : {1, 7, 1999, 2000}) {
        SCOPED_TRACE(i);
        const std::string section = "Scale" + std::to_string(i);
        EXPECT_EQ(profile.Int(section.c_str(), "txport", -5), i);
        profile.String(section.c_str(), "IpAddress", "", buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), "10.0." + std::to_string(i));
    }
    EXPECT_EQ(profile.Int("scale2001", "TxPort", -5), -5);
    EXPECT_EQ(profile.Int("", "top", -5), 0);
    if (platform::kPathSeparator == '/') {
        // Ours answers from the copy it read: a later change of the file does not reach it.
        Write("[scale1]\nTxPort=42\n");
        EXPECT_EQ(profile.Int("scale1", "TxPort", -5), 1);
        EXPECT_EQ(platform::Profile(Path().c_str()).Int("scale1", "TxPort", -5), 42);
    }
}

TEST_F(ProfileFile, LongLinesAndValues) {
    std::string longValue(1500, 'x');
    Write("[s]\nfiller=" + std::string(100000, 'y') + "\nk=" + longValue + "\n");
    std::string buffer(2000, '#');
    unsigned count = platform::ProfileString("s", "k", "d", &buffer[0], 2000, Path().c_str());
    EXPECT_EQ(count, 1500u);
    EXPECT_EQ(buffer.substr(0, count), longValue);
}

} // namespace

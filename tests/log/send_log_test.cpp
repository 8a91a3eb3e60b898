// The send log's file names, line formats and files, written into this program's own folder.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "log/send_log.h"

namespace fs = std::filesystem;

namespace {

// One-character string, so the expected names can be joined with + and hold for either platform's
// separator.
const std::string kSep(1, platform::kPathSeparator);

// Binary mode keeps CR LF as written, which the line-end checks depend on. A file that cannot be
// opened reads as an empty string, so a missing file shows up as a failed comparison.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fields not set here are zero. IpAddress keeps the pointer it is given, so the text must outlive
// the returned value; the callers pass literals.
ScaleConfig Scale(int master, const char* ip) {
    ScaleConfig scale{};
    scale.MasterAddress = master;
    scale.IpAddress = ip;
    return scale;
}

// Runs every case in fresh Logs/SendTest and tmp folders beside the program, with a known stamp.
class SendLogFiles : public ::testing::Test {
  protected:
    // Clears before creating, so that files left by an interrupted run cannot add lines to the
    // appended logs. The paths are relative, so the current directory decides where they land.
    void SetUp() override {
        fs::remove_all("Logs");
        fs::remove_all("tmp");
        fs::create_directories(fs::path("Logs") / "SendTest");
        fs::create_directories("tmp");
        EnableSendLog({2024, 3, 7, 9, 5, 59, 999}); // stamp 2024_03_07_09_05
    }
    void TearDown() override {
        fs::remove_all("Logs");
        fs::remove_all("tmp");
    }
    static fs::path LogFolder() { return fs::path("Logs") / "SendTest"; }
};

} // namespace

TEST(SendLogFormat, StampsAndPrefixes) {
    char text[64];
    // Seconds and milliseconds near their top show that the stamp cuts to the minute: 09:05:59.999
    // stays 09_05 and does not round up to 09_06.
    FormatLogStamp(text, sizeof text, {2024, 3, 7, 9, 5, 59, 999});
    EXPECT_STREQ("2024_03_07_09_05", text);
    FormatTimeStampPrefix(text, sizeof text, {2024, 12, 31, 23, 59, 59, 500});
    EXPECT_STREQ("31/12/2024 23:59:59:500: ", text);
    // Single digits are padded, the milliseconds to three places: 6 becomes 006.
    FormatTimeStampPrefix(text, sizeof text, {2025, 1, 2, 3, 4, 5, 6});
    EXPECT_STREQ("02/01/2025 03:04:05:006: ", text);
    // The stamp always fits the log's 20 characters.
    char stamp[kLogStampSize];
    // Strictly less, because the terminating NUL needs a place too: a four-digit year gives 16
    // characters.
    EXPECT_LT(FormatLogStamp(stamp, sizeof stamp, {9999, 12, 31, 23, 59, 0, 0}), kLogStampSize);
}

TEST(SendLogFormat, FileNames) {
    char name[kLogFileNameSize];
    // In the expected name the first 05 is the stamp's minute and the second is master address 5,
    // padded to two digits.
    FormatLogFileName(name, sizeof name, "2024_03_07_09_05", 5, "192.0.2.31");
    EXPECT_EQ("." + kSep + "Logs" + kSep + "SendTest" + kSep + "2024_03_07_09_05_05_192.0.2.31.txt",
              std::string(name));
    FormatStatisticsFileName(name, sizeof name, 5);
    EXPECT_EQ("tmp" + kSep + "fich.05", std::string(name));
    FormatStatisticsFileName(name, sizeof name, 42);
    EXPECT_EQ("tmp" + kSep + "fich.42", std::string(name));
}

// Each replaced character becomes one underscore, so the length stays the same. A single dot is
// kept, but dots go in pairs from the left: in "1.2...3" the first two of the three become "__"
// and the third stays, giving "1.2__.3".
TEST(SendLogFormat, AddressesBecomeSafeFileNames) {
    struct Case {
        const char* address;
        const char* expected;
    } cases[] = {
        {"192.0.2.31", "192.0.2.31"},
        {"127.0.0.1", "127.0.0.1"},
        {"255.255.255.255", "255.255.255.255"},
        {"scale-7_a.local", "scale-7_a.local"},
        {"", ""},
        {"../x", "___x"},
        {"..\\..\\x", "______x"},
        {"a\\b", "a_b"},
        {"a/b", "a_b"},
        {"c:", "c_"},
        {"c:\\x", "c__x"},
        {"1.2...3", "1.2__.3"},
        {"a b*?\"<>|", "a_b______"},
        {"\xF3", "_"},
    };
    for (const Case& c : cases) {
        char safe[kLogAddressNameMax + 1];
        AddressForFileName(safe, sizeof safe, c.address);
        EXPECT_STREQ(c.expected, safe) << "address " << c.address;
    }
    char safe[kLogAddressNameMax + 1];
    // A null address must give the same empty name as "".
    AddressForFileName(safe, sizeof safe, nullptr);
    EXPECT_STREQ("", safe);
}

TEST(SendLogFormat, LongAddressesAndMasterAddressesStayBounded) {
    // Nines are allowed in a name, so only the length limit can shorten this address.
    std::string longAddress(500, '9');
    char name[kLogFileNameSize];
    int length = FormatLogFileName(name, sizeof name, "2024_03_07_09_05", 5, longAddress.c_str());
    EXPECT_LT(length, kLogFileNameSize);
    // The address has to give way, not the end of the finished name: the extension must survive.
    EXPECT_EQ(".txt", std::string(name).substr(std::strlen(name) - 4));
    // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
    // minus applies. It is also the widest value, at 11 characters; 100 is the first address that
    // outgrows the two-digit padding.
    for (int master : {-2147483647 - 1, -1, 100, 2147483647}) {
        length =
            FormatLogFileName(name, sizeof name, "2024_03_07_09_05", master, "255.255.255.255");
        EXPECT_LT(length, kLogFileNameSize);
        char stats[kLogFileNameSize];
        EXPECT_LT(FormatStatisticsFileName(stats, sizeof stats, master), kLogFileNameSize);
    }
    // A short buffer is cut, never overrun.
    char tiny[8];
    FormatLogFileName(tiny, sizeof tiny, "2024_03_07_09_05", 5, "192.0.2.31");
    EXPECT_EQ(7u, std::strlen(tiny));
}

TEST(SendLogFormat, StatisticsTexts) {
    char text[kLogMessageSize];
    // Both times go in as seconds, but the mean is shown in milliseconds: 0.0015 becomes 1.500,
    // while the total 0.0136 is rounded to 0.014.
    FormatStatisticsLine(text, sizeof text, 9, 10, 0.0015, 0.0136);
    EXPECT_STREQ("[Registros Enviados: 9/10]   |   [Tiempo Medio:\t1.500(ms)]   |   "
                 "[Tiempo Total: 0.014(s)]",
                 text);
    FormatStatisticsLine(text, sizeof text, 0, 10, 0.0, 0.0);
    EXPECT_STREQ("[Registros Enviados: 0/10]   |   [Tiempo Medio:\t0.000(ms)]   |   "
                 "[Tiempo Total: 0.000(s)]",
                 text);
    // The record keeps both times in seconds, unlike the line above: 0.015 stays 0.015.
    FormatStatisticsRecord(text, sizeof text, 0, 100, 0.015, 1.5);
    EXPECT_STREQ("0;100;0.015;1.500", text);
    FormatStatisticsRecord(text, sizeof text, 3, 0, 0.0, 0.0);
    EXPECT_STREQ("3;0;0.000;0.000", text);
    FormatStatisticsRecord(text, sizeof text, 1, 4, 12.3456, 123456.0);
    EXPECT_STREQ("1;4;12.346;123456.000", text);
}

TEST(SendLogFormat, DecimalPointWhateverTheLocale) {
    // Locale names differ between systems, so both styles are tried and the first one installed is
    // used.
    const char* names[] = {"de_DE.UTF-8", "de_DE", "es_ES.UTF-8", "German", "Spanish"};
    const char* chosen = nullptr;
    for (const char* n : names)
        if (std::setlocale(LC_NUMERIC, n)) {
            chosen = n;
            break;
        }
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    char check[16];
    // A control made with plain snprintf: it must show "1,5", otherwise the locale has no decimal
    // comma and the test would prove nothing.
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    char record[64], line[kLogMessageSize];
    FormatStatisticsRecord(record, sizeof record, 0, 100, 0.015, 1.5);
    FormatStatisticsLine(line, sizeof line, 100, 100, 0.015, 1.5);
    // The locale belongs to the whole process, so it is restored before the first assertion; a
    // failing ASSERT returns at once and would leave it set for later tests.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_STREQ("1,5", check) << chosen << " has no decimal comma";
    EXPECT_STREQ("0;100;0.015;1.500", record);
    EXPECT_NE(nullptr, std::strstr(line, "\t15.000(ms)"));
    EXPECT_NE(nullptr, std::strstr(line, "1.500(s)"));
}

TEST_F(SendLogFiles, LinesBannersAndLineEnds) {
    ScaleConfig scale = Scale(5, "192.0.2.31");
    AppendOpeningBanner(scale);
    // The last argument chooses the time stamp: 1 puts it before the text, 0 writes the text
    // alone, as for "plain" below.
    AppendLogLine(scale, kLogConnecting, 1);
    AppendLogLine(scale, kLogFinished, 1);
    AppendLogLine(scale, "plain", 0);
    AppendClosingBanner(scale);

    std::string content = ReadAll(LogFolder() / "2024_03_07_09_05_05_192.0.2.31.txt");
    // The clock is not asserted, only the form of each stamp.
    std::regex stamp(
        "[0-3][0-9]/[01][0-9]/20[0-9][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9]{3}: ");
    content = std::regex_replace(content, stamp, "<T>");
    const std::string stars(67, '*');
    // The finished message is followed by two empty lines and the closing banner by four; the
    // first CR LF after each only ends its own line.
    EXPECT_EQ(stars + "\r\n" + "<T>Se procede a realizar la conexi\xF3n\r\n" +
                  "<T>[Proceso finalizado. Se han enviado todos los registros]\r\n\r\n\r\n" +
                  "plain\r\n" + stars + "\r\n\r\n\r\n\r\n\r\n",
              content);
    EXPECT_EQ(std::string::npos, content.find("\n\n")) << "a line end without CR";
}

TEST_F(SendLogFiles, LinesAppendAcrossJobsAndScalesKeepTheirOwnFiles) {
    // The scales alternate, so "second" must reach the first file again after another file was
    // written in between.
    AppendLogLine(Scale(5, "192.0.2.31"), "first", 0);
    AppendLogLine(Scale(6, "192.0.2.32"), "other", 0);
    AppendLogLine(Scale(5, "192.0.2.31"), "second", 0);
    EXPECT_EQ("first\r\nsecond\r\n", ReadAll(LogFolder() / "2024_03_07_09_05_05_192.0.2.31.txt"));
    EXPECT_EQ("other\r\n", ReadAll(LogFolder() / "2024_03_07_09_05_06_192.0.2.32.txt"));
}

TEST_F(SendLogFiles, HostileAddressesStayInTheLogFolder) {
    const char* addresses[] = {"../x", "..\\x", "a/b", "a\\b", "c:", "c:x", "../../y", ".."};
    for (const char* address : addresses)
        AppendLogLine(Scale(7, address), "line", 0);
    // Nothing beside the two folders, nothing below Logs but SendTest, no folder in SendTest.
    int lines = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(".")) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name != "x" && name != "y" && name != "b") << name;
    }
    for (const fs::directory_entry& e : fs::directory_iterator("Logs"))
        EXPECT_EQ("SendTest", e.path().filename().string());
    // The eight addresses shrink to six names: ___x and a_b are each used twice, then c_, c_x,
    // ______y and __ once.
    for (const fs::directory_entry& e : fs::directory_iterator(LogFolder())) {
        EXPECT_TRUE(e.is_regular_file()) << e.path();
        std::string content = ReadAll(e.path());
        for (size_t at = content.find("line\r\n"); at != std::string::npos;
             at = content.find("line\r\n", at + 1))
            ++lines;
    }
    // "../x" and "..\\x" share a file, as do "a/b" and "a\\b": every line is there.
    EXPECT_EQ(8, lines);
    EXPECT_FALSE(fs::exists(fs::path("..") / "y"));
}

TEST_F(SendLogFiles, StatisticsFileIsReplaced) {
    // The first field is the result as a number: Completed is 0, SendFailed 1 and ConnectFailed 3.
    WriteStatistics(5, ScaleProgress{Completed, 100, 0.015, 1.5});
    EXPECT_EQ("0;100;0.015;1.500\r\n", ReadAll(fs::path("tmp") / "fich.05"));
    // This record is two characters shorter than the one before, so leftovers of an old file not
    // emptied first would show.
    WriteStatistics(5, ScaleProgress{ConnectFailed, 0, 0.0, 0.0});
    EXPECT_EQ("3;0;0.000;0.000\r\n", ReadAll(fs::path("tmp") / "fich.05"));
    WriteStatistics(99, ScaleProgress{SendFailed, 4, 0.25, 1.0});
    EXPECT_EQ("1;4;0.250;1.000\r\n", ReadAll(fs::path("tmp") / "fich.99"));
}

TEST_F(SendLogFiles, MasterAddressesWithoutAnEntryWriteNoStatistics) {
    const ScaleProgress figures = {Completed, 1, 0.1, 0.1};
    WriteStatistics(-1, figures);
    // 99 is the highest address that gets a file and 100 the first that does not. The refusal lies
    // in WriteStatistics, as FormatStatisticsFileName accepts 100.
    WriteStatistics(100, figures);
    WriteStatistics(2147483647, figures);
    EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(SendLogFiles, MissingFoldersLoseTheLinesAndAreNotCreated) {
    // Undoes the folders SetUp made. TearDown still works afterwards, since remove_all treats a
    // missing path as nothing to remove.
    fs::remove_all("Logs");
    fs::remove_all("tmp");
    AppendOpeningBanner(Scale(5, "192.0.2.31"));
    AppendLogLine(Scale(5, "192.0.2.31"), kLogNewProcess, 1);
    AppendClosingBanner(Scale(5, "192.0.2.31"));
    WriteStatistics(5, ScaleProgress{Completed, 1, 0.1, 0.1});
    EXPECT_FALSE(fs::exists("Logs"));
    EXPECT_FALSE(fs::exists("tmp"));
    // Logs without SendTest is not enough either.
    fs::create_directories("Logs");
    AppendLogLine(Scale(5, "192.0.2.31"), kLogNewProcess, 1);
    EXPECT_TRUE(fs::is_empty("Logs"));
}

// A hex escape takes in every hex digit that follows it. The "a" of "ar" is one, so the literal
// must end right after \xED; "n" and "o" are not, so \xF3n is fine unsplit.
TEST(SendLogTexts, MessagesAreWindows1252) {
    // The escapes must not swallow the letters after them: check the exact bytes.
    EXPECT_EQ(std::string("Se ha establecido la conexi\xF3n correctamente. Se env\xED") +
                  "ar\xE1n 5 registros",
              [] {
                  char text[kLogMessageSize];
                  std::snprintf(text, sizeof text, kLogConnectedFormat, 5);
                  return std::string(text);
              }());
    EXPECT_EQ(std::string("Proceso Abortado. No se ha podido establecer la conexi") + "\xF3" + "n",
              kLogConnectFailed);
    EXPECT_EQ(std::string("[Resultado: ERROR en el env") + "\xED" +
                  "o de datos. Se ha perdido la conexi" + "\xF3" + "n]",
              kLogResultError);
}

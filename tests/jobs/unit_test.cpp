// The send worker's pure pieces, the result text and the string table, tested inside the
// process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/resource_text.h"
#include "jobs/job.h"
#include "jobs/result_text.h"
#include "link/link_library.h"
#include "link/send_worker.h"

namespace {

// Value initialization leaves the fields not set here at zero or null. The config keeps the model
// pointer as given, so the characters behind it must outlive the config.
ScaleConfig Scale(int master, int group = 0, const char* model = "") {
    ScaleConfig s{};
    s.MasterAddress = master;
    s.IpAddress = "10.0.0.1";
    s.Model = model;
    s.Group = group;
    return s;
}

// Copies at most 130 characters. A shorter text is ended by the zeroed slot, while one of 130 or
// more fills the copied range without any terminating NUL.
RegisterSlot Slot(const std::string& text) {
    RegisterSlot slot{};
    std::memcpy(slot.text, text.data(), text.size() < 130 ? text.size() : 130);
    return slot;
}

// The buffer is one byte longer than a register and filled with 'x', so a position left unwritten
// shows up in the result and a write past the end changes the last byte. The string is built with
// an explicit length because the wire text is not NUL-terminated.
std::string Wire(const RegisterSlot& slot, const ScaleConfig& scale, unsigned codePage) {
    char wire[kRegisterTextSize + 1];
    std::memset(wire, 'x', sizeof wire);
    BuildWireRegister(slot, scale, codePage, wire);
    EXPECT_EQ(wire[kRegisterTextSize], 'x') << "wrote past the 130 characters";
    return std::string(wire, kRegisterTextSize);
}

// Fills up with the character '0', not with NUL: "07X412" becomes those 6 characters and 124
// zeros. A head longer than 130 would be cut.
std::string Padded(std::string head) {
    head.resize(130, '0');
    return head;
}

// The text is what the slot holds; expected is the whole 130-character register, including the two
// leading digits of the master address.
struct WireCase {
    const char* name;
    int master;
    int group;
    unsigned codePage;
    std::string text;
    std::string expected;
};

// The group overwrites two characters of the text rather than being inserted: master address 7,
// group 12 and "X4abcdef" give "07", "X4", "12", "cdef", so "ab" is lost and the length stays the
// same.
TEST(WireRegister, BuildsEveryPositionAsTheScaleExpects) {
    // 140 letters are enough to fill all 130 copied characters of the slot. After the two address
    // digits only 128 of them have room on the wire.
    std::string letters140;
    for (int i = 0; i < 140; ++i)
        letters140 += static_cast<char>('a' + i % 26);
    const WireCase cases[] = {
        {"X4 takes the group", 7, 12, 1252, "X4abcdef", Padded("07X412cdef")},
        {"X4 group below ten", 7, 3, 1252, "X4abcdef", Padded("07X403cdef")},
        {"X4 shorter than its group", 7, 12, 1252, "X4", Padded("07X412")},
        {"L2 unchanged on 1252", 7, 12, 1252, "L2abcdef", Padded("07L2abcdef")},
        {"L2 takes the group on 936", 7, 12, 936, "L2abcdef", Padded("07L212cdef")},
        {"L2 takes the group on 950", 7, 12, 950, "L2abcdef", Padded("07L212cdef")},
        {"other types never", 7, 12, 936, "AGM123456", Padded("07AGM123456")},
        {"x4 is not X4", 7, 12, 1252, "x4abcdef", Padded("07x4abcdef")},
        {"20 characters and 108 zeros", 0, 0, 1252, "ABCDEFGHIJKLMNOPQRST",
         "00ABCDEFGHIJKLMNOPQRST" + std::string(108, '0')},
        {"empty text", 99, 0, 1252, "", "99" + std::string(128, '0')},
        {"slot characters 128 and 129 never go out", 5, 0, 1252, letters140,
         "05" + letters140.substr(0, 128)},
        {"group above 99 keeps two characters", 7, 123, 1252, "X4abcd", Padded("07X412cd")},
        {"negative group keeps two characters", 7, -5, 1252, "X4abcd", Padded("07X4-5cd")},
    };
    for (const WireCase& c : cases) {
        ScaleConfig scale = Scale(c.master, c.group);
        EXPECT_EQ(Wire(Slot(c.text), scale, c.codePage), c.expected) << c.name;
    }
}

TEST(WireRegister, StopsAtTheFirstNulOfTheSlot) {
    RegisterSlot slot = Slot("AB");
    // The text ends at index 2, so the positions from there on must go out as '0' and the 'Z' must
    // not appear.
    slot.text[5] = 'Z'; // behind the terminator: not part of the text
    EXPECT_EQ(Wire(slot, Scale(1), 1252), Padded("01AB"));
}

// The mode is 1 unless the code page is 936 or 950, whatever the model, or the model is exactly
// "500RANGE". Another case or a longer name does not match, and code page 932 does not clear it.
TEST(RangeMode, ClearedOnChineseCodePagesAndForTheExactModel) {
    struct Case {
        const char* model;
        unsigned codePage;
        uint8_t expected;
    } cases[] = {
        {"500RANGE", 1252, 0}, {"500range", 1252, 1}, {"500RANGE2", 1252, 1}, {"", 1252, 1},
        {"SM-120", 936, 0},    {"SM-120", 950, 0},    {"SM-120", 932, 1},     {"500RANGE", 936, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RangeModeFor(Scale(1, 0, c.model), c.codePage), c.expected)
            << c.model << " on " << c.codePage;
    ScaleConfig noModel = Scale(1);
    // A null model must be accepted and count as no match, just like an empty one.
    noModel.Model = nullptr;
    EXPECT_EQ(RangeModeFor(noModel, 1252), 1);
}

// Which accepted counts show a progress text, following the loop's own bookkeeping.
std::vector<int> ShownAfter(int total) {
    std::vector<int> shown;
    // Holds the percentage of the last text shown, not its count, and changes only when a text is
    // due.
    int lastShown = 0;
    for (int sent = 1; sent <= total; ++sent) {
        // Integer division rounds down: 1 of 3 gives 33, and 1 of 120 gives 0.
        int percent = 100 * sent / total;
        if (ProgressTextDue(percent, lastShown, sent, total)) {
            shown.push_back(sent);
            lastShown = percent;
        }
    }
    return shown;
}

TEST(ProgressText, ShownOnTheFirstAboutEveryFiftiethAndTheLast) {
    EXPECT_EQ(ShownAfter(1), (std::vector<int>{1}));
    EXPECT_EQ(ShownAfter(3), (std::vector<int>{1, 3}));
    EXPECT_EQ(ShownAfter(100), (std::vector<int>{1, 50, 100}));
    // Rounding moves the steps off the even fifties: 50 of 120 is 41 percent and not yet due, 51
    // is 42 and shown. From there 100 is 83 percent and 101 is 84, which is shown next.
    EXPECT_EQ(ShownAfter(120), (std::vector<int>{1, 51, 101, 120}));
    EXPECT_EQ(ShownAfter(51), (std::vector<int>{1, 51}));
    // Large totals must not overflow the product of percentage and total.
    EXPECT_TRUE(ProgressTextDue(50, 0, 25000000, 50000000));
    // One register more leaves the percentage at 50, which was already shown. The product 50 *
    // 50000000 is 2500000000, above the largest 32-bit int.
    EXPECT_FALSE(ProgressTextDue(50, 50, 25000001, 50000000));
}

TEST(ProgressText, FormatsPercentageAndCounts) {
    char text[kProgressTextSize];
    FormatProgressText(text, sizeof text, 33, 1, 3);
    EXPECT_STREQ(text, "33 % (1 / 3)");
    FormatProgressText(text, sizeof text, 100, 2147483647, 2147483647);
    // The full text would take 31 characters. The expected one stops after 29, losing the last
    // digit and the closing parenthesis instead of running over the buffer.
    EXPECT_STREQ(text, "100 % (2147483647 / 214748364");
    EXPECT_LT(std::strlen(text), static_cast<size_t>(kProgressTextSize));
}

// --- result text ----------------------------------------------------------------------------

TEST(ResultText, FinishesToOkOrTheAddressesWithoutTrailingSeparator) {
    ResultText result;
    result.Clear();
    result.Finish();
    EXPECT_STREQ(result.text, "OK");

    result.Clear();
    result.AppendFailedScale("10.0.0.2");
    result.AppendFailedScale("10.0.0.3");
    result.Finish();
    EXPECT_STREQ(result.text, "10.0.0.2;10.0.0.3");

    result.Clear();
    result.AppendFailedScale("10.0.0.2");
    // Drops the addresses collected so far; Finish must then leave this text alone, neither
    // turning it into "OK" nor cutting its end.
    result.ReplaceWithNoLibrary();
    result.Finish();
    EXPECT_STREQ(result.text, "No Wirex.dll");
}

TEST(ResultText, CopiesAtMost19CharactersOfAnAddress) {
    ResultText result;
    result.Clear();
    result.AppendFailedScale("123456789012345678901234567890");
    result.Finish();
    EXPECT_STREQ(result.text, "1234567890123456789");
}

TEST(ResultText, AppendsWholeEntriesWhileTheyFitAndNeverPastTheBuffer) {
    ResultText result;
    result.Clear();
    // An address of exactly the 19 characters that are kept, so none of it is cut and the sums
    // below come out even.
    const std::string address(19, 'a'); // 20 characters an entry with its ";"
    for (int i = 0; i < 64; ++i)
        result.AppendFailedScale(address.c_str());
    result.Finish();
    std::string text = result.text;
    // 40 entries fill 800 of the 819 characters; the 41st does not fit whole.
    EXPECT_EQ(text.size(), 40u * 20u - 1u);
    EXPECT_NE(text.back(), ';');
    EXPECT_EQ(text.substr(0, 20), address + ";");
    EXPECT_EQ(result.text[sizeof result.text - 1], '\0');

    // A short entry still fits into the room that a long one left.
    result.Clear();
    for (int i = 0; i < 40; ++i)
        result.AppendFailedScale(address.c_str());
    result.AppendFailedScale(address.c_str()); // 820 characters: dropped
    // Needs 4 characters with its separator, so 800 + 4 = 804 fit. Finish removes the last
    // separator and leaves 803.
    result.AppendFailedScale("1.2");
    result.Finish();
    text = result.text;
    EXPECT_EQ(text.substr(text.size() - 4), ";1.2");
    EXPECT_LE(text.size(), 819u);
}

// -1 is a value of its own and passes unchanged; only smaller ones become 0, down to the smallest
// 32-bit integer.
TEST(SendJob, CloseTimeBelowMinusOneReadsAsZero) {
    EXPECT_EQ(SanitizedCloseTime(-1), -1);
    EXPECT_EQ(SanitizedCloseTime(0), 0);
    EXPECT_EQ(SanitizedCloseTime(7), 7);
    EXPECT_EQ(SanitizedCloseTime(-2), 0);
    EXPECT_EQ(SanitizedCloseTime(INT32_MIN), 0);
}

// --- strings --------------------------------------------------------------------------------

struct LocaleCase {
    // The locale set on the thread before the call; selected is the one that must be in force
    // afterwards. The string fields hold the expected texts of the resource ids in their names.
    uint32_t threadLocale;
    uint32_t selected;
    const char* string104;
    const char* string105;
    const char* string123;
    const char* string113;
};

// Both Chinese locales lead to 2052 (0x0804), both Spanish ones to 3082 (0x0C0A), and German and
// French fall back to 1033 (0x0409). The texts are single-byte: \xF3 is one character, an accented
// o in code page 1252.
const LocaleCase kLocales[] = {
    {0x0404, 2052, "ERROR: unable to load DLL.", "ERROR: unable to find DLL function.", "?? ??",
     "??"},
    {0x0804, 2052, "ERROR: unable to load DLL.", "ERROR: unable to find DLL function.", "?? ??",
     "??"},
    {0x080A, 3082, "ERROR: No es posible cargar la DLL.",
     "ERROR: No se encuentra la funci\xF3n en la DLL.", "Kestrolan comunicaci\xF3n", "Maestra"},
    {0x0C0A, 3082, "ERROR: No es posible cargar la DLL.",
     "ERROR: No se encuentra la funci\xF3n en la DLL.", "Kestrolan comunicaci\xF3n", "Maestra"},
    {0x0407, 1033, "ERROR: unable to load DLL.", "ERROR: unable to find DLL function.",
     "Communication progress", "Master Address"},
    {0x040C, 1033, "ERROR: unable to load DLL.", "ERROR: unable to find DLL function.",
     "Communication progress", "Master Address"},
};

class Strings : public ::testing::Test {
  protected:
    // The tests change the locale of the thread they all run on, so it is put back to 0x0409 after
    // each one.
    void TearDown() override { platform::SetThreadLocale(0x0409); }
};

TEST_F(Strings, ThreadLocaleSelectsTheTableLanguage) {
    for (const LocaleCase& c : kLocales) {
        platform::SetThreadLocale(c.threadLocale);
        EXPECT_EQ(SelectResourceLanguage(), c.selected) << std::hex << c.threadLocale;
        EXPECT_EQ(platform::ThreadLocale(), c.selected);
        // The first call has replaced the thread's locale with its choice, so the second starts
        // from that choice and must arrive at it again.
        EXPECT_EQ(SelectResourceLanguage(), c.selected) << "applied twice";
    }
}

TEST_F(Strings, LoadsTheStringOfTheThreadsLanguage) {
    ResourceText resources;
    ASSERT_NE(resources.moduleHandle, nullptr) << "the library's module is not loaded";
    for (const LocaleCase& c : kLocales) {
        char buffer[kResourceStringSize];
        platform::SetThreadLocale(c.threadLocale);
        resources.LoadLocalizedString(104, buffer);
        EXPECT_STREQ(buffer, c.string104) << std::hex << c.threadLocale;
        // Set again before each load, so that every id is looked up from the row's own locale and
        // not from one that an earlier selection left on the thread.
        platform::SetThreadLocale(c.threadLocale);
        resources.LoadLocalizedString(105, buffer);
        EXPECT_STREQ(buffer, c.string105) << std::hex << c.threadLocale;
        platform::SetThreadLocale(c.threadLocale);
        resources.LoadLocalizedString(123, buffer);
        EXPECT_STREQ(buffer, c.string123) << std::hex << c.threadLocale;
        platform::SetThreadLocale(c.threadLocale);
        resources.LoadLocalizedString(113, buffer);
        EXPECT_STREQ(buffer, c.string113) << std::hex << c.threadLocale;
    }
}

TEST_F(Strings, UnknownIdsAndSmallBuffersStayBounded) {
    ResourceText resources;
    char buffer[kResourceStringSize];
    std::memset(buffer, 'x', sizeof buffer);
    // An id that is not in the table gives length 0 and an empty string; the 'x' filling proves
    // that the terminator was really written.
    EXPECT_EQ(resources.LoadLocalizedString(999, buffer), 0);
    EXPECT_STREQ(buffer, "");
    char small[8];
    std::memset(small, 'x', sizeof small);
    platform::SetThreadLocale(0x0409);
    // The size counts the terminator: 6 leaves room for the five characters "ERROR" and a NUL at
    // index 5, so index 6 must keep its 'x'.
    LoadLocalizedString(resources.moduleHandle, 104, small, 6);
    EXPECT_STREQ(small, "ERROR");
    EXPECT_EQ(small[6], 'x');
    EXPECT_EQ(LoadLocalizedString(nullptr, 104, buffer), 0);
    EXPECT_STREQ(buffer, "");
}

// No communication library lies beside this program: the binding says so in the thread's
// language and keeps its entries empty.
TEST_F(Strings, MissingLibraryIsReportedOnStandardOutput) {
    for (const LocaleCase& c : kLocales) {
        platform::SetThreadLocale(c.threadLocale);
        // Must start before the binding is constructed, since the constructor itself prints the
        // message.
        testing::internal::CaptureStdout();
        LinkLibrary link;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(link.status, LinkLibrary::LibraryMissing);
        EXPECT_EQ(link.library, nullptr);
        EXPECT_EQ(link.ClientConnectEx2, nullptr);
        EXPECT_EQ(out, std::string(c.string104) + "\n") << std::hex << c.threadLocale;
    }
}

// A cancel between connection tries ends them before the next one; one set before the first
// makes none. The tries of an uncancelled job are all six.
std::atomic<bool> connectCancel{false};
int connectCalls = 0;
// The number of the call that sets the cancel flag. Counting starts at 1, so 0 never matches.
int connectCancelAt = 0;
// A plain function, so that it fits the library's function pointer; it therefore shares its
// counters with the test through the variables above. Returning 0 means no connection, which keeps
// the tries going.
int KESTROLAN_CALL RefusingConnect(const char*, int, const char*, int) {
    if (++connectCalls == connectCancelAt) connectCancel = true;
    return 0;
}

TEST(ConnectWithTries, StopsBetweenTriesWhenCancelled) {
    testing::internal::CaptureStdout(); // no communication library lies beside this program
    LinkLibrary link;
    testing::internal::GetCapturedStdout();
    link.ClientConnectEx2 = RefusingConnect;
    const struct {
        int cancelAt; // the call during which the cancel comes (0: none)
        bool before;  // set before the tries start
        int calls;
    } cases[] = {{0, false, kConnectTries}, {3, false, 3}, {1, false, 1}, {0, true, 0}};
    for (const auto& c : cases) {
        connectCalls = 0;
        connectCancelAt = c.cancelAt;
        connectCancel = c.before;
        EXPECT_EQ(ConnectWithTries(link, "10.0.0.1", 3000, "", &connectCancel), 0);
        EXPECT_EQ(connectCalls, c.calls) << c.cancelAt << " " << c.before;
    }
    connectCalls = 0;
    // The last case left connectCancel set, but this call is not given the flag and so makes all
    // its tries.
    EXPECT_EQ(ConnectWithTries(link, "10.0.0.1", 3000, ""), 0);
    EXPECT_EQ(connectCalls, kConnectTries);
    link.ClientConnectEx2 = nullptr;
}

} // namespace

#if defined(JOBS_LOAD_LIBRARY_MODULE)
// The string table is in Kestrolan.dll's resources: keep a copy of it loaded for the whole run
// so that the library finds its module by name.
namespace {
// The test framework runs SetUp before the first test and TearDown after the last, so the module
// stays loaded across all of them.
struct LibraryModule : ::testing::Environment {
    void SetUp() override { module = platform::LoadModule("Kestrolan.dll"); }
    void TearDown() override { platform::UnloadModule(module); }
    platform::Module module = nullptr;
};
// Registers during static initialization, before the tests run. The framework takes ownership of
// the object and deletes it, so nothing here may do so.
const auto* const kLibraryModule = ::testing::AddGlobalTestEnvironment(new LibraryModule);
} // namespace
#endif

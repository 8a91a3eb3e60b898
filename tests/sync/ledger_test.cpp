// The ledger of one scale: keys and hashes of the registers as the scale receives them, the
// file (round trip, damage of every kind, atomic replacement), what a scale lacks, and which
// items a job may record.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encoding/extended_item_register.h"
#include "encoding/item_register.h"
#include "encoding/register_layout.h"
#include "platform/utc_time.h"
#include "sync/ledger.h"
#include "sync/ledger_diff.h"
#include "sync/ledger_file.h"
#include "platform/platform.h"
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

namespace fs = std::filesystem;
using namespace ledger;

namespace {

// The separator as a string, so that expected paths are built by plain concatenation. Cases that
// spell "/" themselves do so to show that this separator is accepted on each platform as well.
const std::string kSep(1, platform::kPathSeparator);

// Binary mode keeps every CR as it is on disk, which the byte-for-byte comparisons of ledger files
// need on Windows. A file that cannot be opened reads as an empty string, without a failure of its
// own.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file and leaves its line ends untranslated, so a test decides on each CR and
// LF itself. The stream closes on return, so the next reader sees all the bytes.
void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A slot as the scale receives it: the two-digit master address, the slot's 128 characters
// ('0' where the slot has none), and in "X4" registers the group after "X4".
void AppendWire(std::string& wire, const RegisterSlot& slot, int masterAddress, int group) {
    // Holds one register with no terminator: two address characters and 128 of the slot. Filling
    // it with '0' first is what pads a slot whose text is shorter than that.
    char reg[kWireRegisterSize];
    std::memset(reg, '0', sizeof reg);
    // Room for two digits and the terminator, so the master address has to lie between 0 and 99.
    // Only the two digits are copied into the register.
    char address[3];
    std::snprintf(address, sizeof address, "%02d", masterAddress);
    std::memcpy(reg, address, 2);
    // The length is bounded because a slot's text may fill all 128 characters. The terminator is
    // left out, so the '0' padding follows the text directly.
    std::memcpy(reg + 2, slot.text, strnlen(slot.text, kWireRegisterSize - 2));
    // In a text register the address takes positions 0 and 1 and "X4" takes 2 and 3, so the group
    // goes to 4 and 5. Group 7 gives "07" there. Item registers skip this, which is why a change
    // of group leaves their hash alone.
    if (slot.text[0] == 'X' && slot.text[1] == '4') {
        char g[3];
        std::snprintf(g, sizeof g, "%02d", group);
        reg[4] = g[0];
        reg[5] = g[1];
    }
    // The length is passed explicitly because the buffer has no terminator.
    wire.append(reg, sizeof reg);
}

// The few fields that the ledger tests vary, with defaults that make a valid item. The texts are
// borrowed pointers: a std::string behind longText must outlive each WireOf or EntriesOf call made
// with the item. Copies of an Item share the same text.
struct Item {
    uint32_t itemCode = 42;
    int32_t subCode = 1;
    double amount = 1.5;
    const char* description = "PAN";
    const char* longText = ""; // empty: no text registers
};

// The wire registers of one extended item for one scale, as a sync would send them.
std::string WireOf(const Item& item, int masterAddress = 1, int group = 0) {
    // Starts with every field zero or null, so only the fields set below differ between two items.
    // Kind 'M' makes the register begin with "AGM", the same three characters as the register of
    // ItemsSend.
    ExtendedItemRecord record{};
    record.registerKind = 'M';
    record.itemCode = item.itemCode;
    record.subCode = item.subCode;
    record.amount = item.amount;
    record.description = item.description;
    record.longText = item.longText;
    // Slot 0 is the item register and the text registers follow it, the order in which
    // EntriesForItem expects one item.
    RegisterSlot slots[1 + kMaxTextRegisters];
    BuildExtendedItemRegister(slots[0], record);
    int texts = BuildTextRegisters(slots + 1, kMaxTextRegisters, item.longText, item.itemCode);
    std::string wire;
    // The bound is inclusive because slot 0 comes on top of the text registers: a text in three
    // pieces gives i = 0 to 3, four registers in all. An empty text still sends slot 0.
    for (int i = 0; i <= texts; ++i)
        AppendWire(wire, slots[i], masterAddress, group);
    return wire;
}

// Takes the wire registers of exactly one item and counts them by dividing by the register size.
// It uses EXPECT and not ASSERT because an ASSERT cannot return from a function that gives a
// value, so after a failure the caller goes on with the entries as they are.
ItemEntries EntriesOf(const std::string& wire) {
    ItemEntries entries;
    EXPECT_TRUE(EntriesForItem(wire.data(), wire.size() / kWireRegisterSize, &entries));
    return entries;
}

// Builds the wire form first, so keys and hashes come from the bytes for that address and group
// and not from the record's fields.
ItemEntries EntriesOf(const Item& item, int masterAddress = 1, int group = 0) {
    return EntriesOf(WireOf(item, masterAddress, group));
}

// The key of an item register: item code and sub code together, so two sub codes of one item are
// two entries.
LedgerKey ItemKey(uint32_t code, int32_t sub) {
    return {KeyKind::ItemRegister, code, sub};
}
// A long text belongs to the item code alone, so its sub code is 0 and all sub codes of an item
// share one text entry.
LedgerKey TextKey(uint32_t code) {
    return {KeyKind::LongText, code, 0};
}

// 1714564800 seconds, which a ledger file writes as 2024-05-01T12:00:00Z. It is fixed so that the
// expected file text can be spelled out.
const int64_t kTime = platform::UtcSecondsOf(2024, 5, 1, 12, 0, 0);

} // namespace

// --- keys and hashes -------------------------------------------------------------------------

TEST(LedgerEntries, KeysAreTheNumbersTheItemRegisterCarries) {
    // Pairs what the caller's record says with the key read back from the register. The two differ
    // where the register is narrower than the number: item code 1234567 keeps its first six
    // digits, 123456, and sub code -123 keeps "-12" and is read as -12.
    struct Case {
        const char* name;
        uint32_t itemCode;
        int32_t subCode;
        uint32_t keyCode;
        int32_t keySub;
    } cases[] = {
        {"plain", 42, 1, 42, 1},
        {"seven digits are cut to the register's six", 1234567, 0, 123456, 0},
        {"negative sub code", 7, -5, 7, -5},
        {"widest sub code", 999999, 999, 999999, 999},
        {"sub code cut to three characters", 8, -123, 8, -12},
    };
    // Each code goes through the real register builder and back, so the expected keys hold for
    // what is sent and not only for the record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Item item;
        item.itemCode = c.itemCode;
        item.subCode = c.subCode;
        ItemEntries entries = EntriesOf(item);
        EXPECT_EQ(entries.itemRegister.key, ItemKey(c.keyCode, c.keySub));
        EXPECT_FALSE(entries.hasText);
    }
    // The "AGM" register of ItemsSend has the same positions.
    ItemRecord agm{};
    // Built by the other builder with another address, 5, yet the key must come out of the same
    // positions. The group passed with it has no effect on a register that is not "X4".
    agm.itemCode = 77;
    agm.subCode = 3;
    RegisterSlot slot;
    BuildItemRegister(slot, agm);
    std::string wire;
    AppendWire(wire, slot, 5, 0);
    EXPECT_EQ(EntriesOf(wire).itemRegister.key, ItemKey(77, 3));
}

// The keys are read where the encoding's layouts put the item code and sub code; both item
// registers must keep them at the same places for one reader to serve both.
TEST(LedgerEntries, BothItemLayoutsKeepTheKeyAtTheSamePlaces) {
    for (const char* field : {"type", "itemCode", "subCode"}) {
        // Fields are looked up by name in each layout, and a missing one gives null. The ASSERT
        // below therefore has to come before the positions are read.
        const encoding::RegisterField* agm =
            encoding::FindField(encoding::ItemRegisterLayout(), field);
        const encoding::RegisterField* ag =
            encoding::FindField(encoding::ExtendedItemRegisterLayout(), field);
        ASSERT_TRUE(agm && ag) << field;
        EXPECT_EQ(agm->position, ag->position) << field;
        EXPECT_EQ(agm->width, ag->width) << field;
    }
}

// Checks that the pieces of a text share one entry. 300 characters make three text registers, and
// their hash is taken over all three together, 3 x 130 bytes with the address in front of each. A
// change in one piece thus marks the whole text as changed.
TEST(LedgerEntries, ALongTextIsOneUnitKeyedByItemCode) {
    Item item;
    std::string text(300, 'x');
    item.longText = text.c_str();
    const std::string wire = WireOf(item);
    ASSERT_EQ(wire.size(), 4 * kWireRegisterSize); // the item register and three pieces
    ItemEntries entries = EntriesOf(wire);
    ASSERT_TRUE(entries.hasText);
    EXPECT_EQ(entries.longText.key, TextKey(42));
    EXPECT_EQ(entries.itemRegister.hash, HashBytes(wire.data(), kWireRegisterSize));
    EXPECT_EQ(entries.longText.hash,
              HashBytes(wire.data() + kWireRegisterSize, 3 * kWireRegisterSize));
}

// Changes one input at a time and checks which of the two hashes moves. This split is what lets
// the diff tell a changed register from a changed text.
TEST(LedgerEntries, HashesFollowTheExactBytesEachScaleReceives) {
    std::string text = "tasty bread";
    Item item;
    item.longText = text.c_str();
    const ItemEntries base = EntriesOf(item, 1, 0);

    ItemEntries otherAddress = EntriesOf(item, 2, 0); // in front of every register
    EXPECT_NE(otherAddress.itemRegister.hash, base.itemRegister.hash);
    EXPECT_NE(otherAddress.longText.hash, base.longText.hash);

    // The group is written only into "X4" registers, so moving a scale to another group has to
    // resend texts but not item registers.
    ItemEntries otherGroup = EntriesOf(item, 1, 7); // only in the text registers
    EXPECT_EQ(otherGroup.itemRegister.hash, base.itemRegister.hash);
    EXPECT_NE(otherGroup.longText.hash, base.longText.hash);

    // A price lives in the item register alone: 1.5 becomes 1.4 and the text's hash must stay.
    Item cheaper = item;
    cheaper.amount = 1.4;
    ItemEntries price = EntriesOf(cheaper, 1, 0);
    EXPECT_NE(price.itemRegister.hash, base.itemRegister.hash);
    EXPECT_EQ(price.longText.hash, base.longText.hash);

    // One letter changes and the length stays the same, so a hash that looked only at the length
    // would miss it.
    std::string edited = "tasty brEad";
    Item retexted = item;
    retexted.longText = edited.c_str();
    ItemEntries words = EntriesOf(retexted, 1, 0);
    EXPECT_EQ(words.itemRegister.hash, base.itemRegister.hash);
    EXPECT_NE(words.longText.hash, base.longText.hash);
}

// EntriesForItem must refuse input that does not begin with a readable item register: no registers
// at all, a text register in first place, or an item code that is not all digits.
TEST(LedgerEntries, OnlyAnItemRegisterStartsAnItem) {
    std::string text = "abc";
    Item item;
    item.longText = text.c_str();
    const std::string wire = WireOf(item);
    ItemEntries entries;
    EXPECT_FALSE(EntriesForItem(wire.data(), 0, &entries));
    EXPECT_FALSE(EntriesForItem(wire.data() + kWireRegisterSize, 1, &entries)); // "X4..."
    std::string broken = wire;
    // Index 7 is the third digit of the item code: the address takes 0 and 1, "AGM" takes 2 to 4
    // and the code takes 5 to 10.
    broken[7] = ' '; // a space among the item code's digits
    EXPECT_FALSE(EntriesForItem(broken.data(), 2, &entries));
    // None of the refused calls may leave a text behind in the entries.
    EXPECT_FALSE(entries.hasText);
}

// The hash is part of the file format: a change would make every ledger on disk differ.
TEST(LedgerEntries, HashStaysWhatTheFilesOnDiskHold) {
    // These two values are pinned. If either changes, ledgers written earlier no longer match, and
    // the diff would see each recorded item as changed.
    EXPECT_EQ(HashBytes("", 0), 0xd8a310150df90781ull) << std::hex << HashBytes("", 0);
    EXPECT_EQ(HashBytes("kestrolan", 9), 0x69dc852bf2933630ull)
        << std::hex << HashBytes("kestrolan", 9);
    // Every length and every byte counts, tails included.
    const std::string bytes(40, 'a');
    // Runs over the lengths 1 to 39 of a run of equal letters. Each length must differ from the
    // one before it, and changing only the last byte must change the hash, so bytes beyond the
    // last full block count too.
    for (size_t n = 1; n < bytes.size(); ++n) {
        EXPECT_NE(HashBytes(bytes.data(), n), HashBytes(bytes.data(), n - 1)) << n;
        std::string flipped = bytes.substr(0, n);
        flipped[n - 1] = 'b';
        EXPECT_NE(HashBytes(flipped.data(), n), HashBytes(bytes.data(), n)) << n;
    }
}

// --- time ------------------------------------------------------------------------------------

// The one calendar of the ledgers and the reports.
TEST(UtcTime, IsoTextsOfSecondsAndMilliseconds) {
    using platform::UtcSecondsOf;
    // Edges of the calendar: the epoch, a leap day, the day after February in 2000 (a leap year)
    // and in 2100 (not one), the largest unsigned 32-bit second count, and a negative time, which
    // is shown as the epoch.
    struct Case {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {UtcSecondsOf(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"},
        {UtcSecondsOf(2000, 3, 1, 0, 0, 0), "2000-03-01T00:00:00Z"},
        {UtcSecondsOf(2100, 2, 28, 12, 0, 0) + 86400, "2100-03-01T12:00:00Z"}, // not a leap year
        {4294967295ll, "2106-02-07T06:28:15Z"},
        {-5, "1970-01-01T00:00:00Z"}, // before 1970: its first second
    };
    for (const Case& c : cases) {
        // The length constant leaves out the terminator, hence the extra character.
        char text[platform::kUtcTextLength + 1];
        platform::FormatUtcSeconds(c.seconds, text);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
    EXPECT_EQ(UtcSecondsOf(2024, 5, 1, 12, 0, 0), 1714564800);
    // The form with milliseconds has 24 characters, and the 25th is the terminator. The 7 ms below
    // must appear as ".007", padded to three digits.
    char report[25];
    platform::FormatUtcMilliseconds(1714564800007ll, report);
    EXPECT_STREQ(report, "2024-05-01T12:00:00.007Z");
    // The three rules for February: 2024 divides by 4, 1900 divides by 100 but not by 400, and
    // 2000 divides by 400.
    EXPECT_EQ(platform::DaysInMonth(2024, 2), 29);
    EXPECT_EQ(platform::DaysInMonth(1900, 2), 28);
    EXPECT_EQ(platform::DaysInMonth(2000, 2), 29);
}

// --- the file ----------------------------------------------------------------------------------

class LedgerFile : public ::testing::Test {
  protected:
    // Each test gets a folder named after itself, so tests do not see each other's files. It is
    // emptied before the test and not after, so the files of a failed run can still be looked at.
    void SetUp() override {
        folder_ = fs::path("ledger_files") /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = (folder_ / "127.0.0.11_3000_3001.ledger").string();
    }

    // A ledger of every kind of key, the extremes of item and sub codes among them.
    static Ledger Sample() {
        // The entries are put in out of key order on purpose, so the sorted file text in the tests
        // shows that saving sorts them. Hash 0, a hash of all ones and time 0 are ordinary values
        // here and must survive a round trip.
        Ledger ledger;
        ledger.Put(ItemKey(42, 1), 0x0123456789abcdefull, kTime);
        ledger.Put(TextKey(42), 0xfedcba9876543210ull, kTime + 1);
        ledger.Put(ItemKey(0, 0), 1, 0);
        ledger.Put(ItemKey(999999, 999), ~0ull, 4294967295ll);
        ledger.Put(ItemKey(7, -99), 0, kTime);
        ledger.Put(TextKey(999999), 77, kTime);
        return ledger;
    }

    // Equal sizes, and every record of one ledger found in the other, make the two equal, since a
    // key occurs once in a ledger. An ASSERT in here ends only this helper, and the calling test
    // goes on.
    static void ExpectSameRecords(const Ledger& a, const Ledger& b) {
        ASSERT_EQ(a.Size(), b.Size());
        for (const Ledger::Record& r : a.Records()) {
            Ledger::Record found;
            ASSERT_TRUE(b.Find(r.key, &found));
            EXPECT_EQ(found.hash, r.hash);
            EXPECT_EQ(found.time, r.time);
        }
    }

    fs::path folder_;
    std::string path_;
};

// Checks the round trip and the exact text on disk. The ledger is written to a ".tmp" file beside
// the target and renamed over it, so that name must be gone after a successful save.
TEST_F(LedgerFile, SavedLedgerLoadsAsItWas) {
    const Ledger saved = Sample();
    std::string message;
    ASSERT_TRUE(SaveLedger(saved, path_.c_str(), &message)) << message;
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));

    Ledger loaded;
    // An entry the file does not have, to show that loading replaces the ledger's content and does
    // not merge into it.
    loaded.Put(ItemKey(5, 5), 5, 5); // replaced by the file's content
    EXPECT_EQ(LoadLedger(path_.c_str(), &loaded, &message), LoadStatus::Loaded) << message;
    ExpectSameRecords(saved, loaded);
    EXPECT_FALSE(loaded.Find(ItemKey(5, 5), nullptr));

    // What support staff read: the version first, sorted entries, the closing line.
    const std::string text = ReadAll(path_);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // Items come first, by code and then sub code, and texts follow. The prefix stops after the
    // count because the check sum comes next. Hash 77 appears as 4d, padded to 16 digits.
    EXPECT_EQ(text.rfind("kestrolan-ledger 1\r\n"
                         "item 000000 000 0000000000000001 1970-01-01T00:00:00Z\r\n"
                         "item 000007 -99 0000000000000000 2024-05-01T12:00:00Z\r\n"
                         "item 000042 001 0123456789abcdef 2024-05-01T12:00:00Z\r\n"
                         "item 999999 999 ffffffffffffffff 2106-02-07T06:28:15Z\r\n"
                         "text 000042 000 fedcba9876543210 2024-05-01T12:00:01Z\r\n"
                         "text 999999 000 000000000000004d 2024-05-01T12:00:00Z\r\n"
                         "end 6 ",
                         0),
              0u)
        << text;
    // The closing line must have its line end too, since a file without it counts as cut short.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(LedgerFile, EmptyLedgerAndLineFeedsOnlyStillRead) {
    std::string message;
    Ledger empty;
    Ledger loaded;
    // A ledger with no entries still has its version line and closing line, so it loads. A file of
    // zero bytes is damage instead, as the damage cases below show.
    EXPECT_EQ(ParseLedger(SerializeLedger(empty).data(), SerializeLedger(empty).size(), "x",
                          &loaded, &message),
              LoadStatus::Loaded)
        << message;
    EXPECT_EQ(loaded.Size(), 0u);

    // A ledger whose CRs were lost, as an editor or a copy may do, must still load, so the check
    // sum has to hold without them.
    std::string text = SerializeLedger(Sample());
    std::string lf;
    for (char c : text)
        if (c != '\r') lf += c;
    EXPECT_EQ(ParseLedger(lf.data(), lf.size(), "x", &loaded, &message), LoadStatus::Loaded)
        << message;
    ExpectSameRecords(Sample(), loaded);
}

// A missing file is an ordinary state and gives no message. The ledger starts filled so that the
// size of 0 proves it was emptied.
TEST_F(LedgerFile, MissingFileIsAScaleNotSyncedYet) {
    Ledger ledger = Sample();
    std::string message;
    EXPECT_EQ(LoadLedger((folder_ / "none.ledger").string().c_str(), &ledger, &message),
              LoadStatus::Missing);
    EXPECT_EQ(ledger.Size(), 0u);
    EXPECT_EQ(message, "");
}

// Every kind of damage reads as an empty ledger with a message that says what was found.
TEST_F(LedgerFile, DamagedFileReadsAsEmptyWithAClearMessage) {
    const std::string good = SerializeLedger(Sample());
    const size_t firstEntry = good.find("item");
    const size_t endLine = good.find("end ");
    // The first entry with its line end, ready to be inserted a second time as a repeated key.
    const std::string entry = good.substr(firstEntry, good.find('\n', firstEntry) + 1 - firstEntry);
    // Changes the first occurrence only. If the sample no longer holds the wanted text, the EXPECT
    // names it and replace then throws, so no case can run on undamaged text unnoticed.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Each case names the damage and a part of the message it must give. An edit that keeps a line
    // well formed, such as another hash digit or item code, is caught only by the check sum. An
    // entry has 53 characters before its line end, so a line of 55 is too long whatever it holds.
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"empty file", "", "empty"},
        {"first line cut", "kestrolan-led", "first line is cut short"},
        {"another version", replaced("kestrolan-ledger 1", "kestrolan-ledger 2"),
         "format version \"2\""},
        {"not a ledger", "[config]\r\nscales=2\r\n", "not a ledger"},
        {"last line cut", good.substr(0, good.size() - 5), "cut short"},
        {"cut in an entry", good.substr(0, endLine - 10), "cut short"},
        {"cut after an entry", good.substr(0, endLine), "closing \"end\" line is missing"},
        {"garbage line", good.substr(0, endLine) + "\x01\x02garbage\r\n" + good.substr(endLine),
         "line 8 is not an entry: \"??garbage\""},
        {"repeated key", good.substr(0, endLine) + entry + good.substr(endLine),
         "line 8 repeats the key item 000000 000"},
        {"impossible date", replaced("1970-01-01T00:00:00Z", "2023-02-29T00:00:00Z"),
         "line 2 is not an entry"},
        {"capital hex", replaced("0123456789abcdef", "0123456789ABCDEF"), "is not an entry"},
        {"text with a sub code", replaced("text 000042 000", "text 000042 001"), "is not an entry"},
        {"unknown kind", replaced("text 000042", "TEXT 000042"), "is not an entry"},
        {"count off", replaced("end 6 ", "end 7 "), "counts 7 entries, the file holds 6"},
        {"closing line garbled", replaced("end 6 ", "end six "), "not a closing line"},
        {"a hash changed by hand", replaced("0123456789abcdef", "0123456789abcdee"), "check sum"},
        {"a key changed by hand", replaced("item 000042 001", "item 000043 001"), "check sum"},
        {"bytes after the end", good + "x", "after the closing line"},
        {"a line longer than any", good.substr(0, endLine) + std::string(55, 'x') + "\r\n",
         "line 8 is longer than any line of a ledger"},
        {"a long line with no end", "kestrolan-ledger 1\r\n" + std::string(200000, '0'),
         "line 2 is longer than any line of a ledger"},
        {"a long first line", std::string(70000, 'k'), "line 1 is longer than any"},
    };
    // The ledger starts filled, so a size of 0 shows that nothing old and no half-read entry
    // stays. The message must begin with the file's name and also say the consequence, that the
    // scale is sent every item.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ledger ledger = Sample();
        std::string message;
        EXPECT_EQ(ParseLedger(c.bytes.data(), c.bytes.size(), "scale.ledger", &ledger, &message),
                  LoadStatus::Damaged);
        EXPECT_EQ(ledger.Size(), 0u);
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_EQ(message.rfind("scale.ledger: ", 0), 0u) << message;
        EXPECT_NE(message.find("sent every item"), std::string::npos) << message;
    }

    // From disk the message names the file.
    WriteAll(path_, good.substr(0, good.size() - 5));
    // The same damage through LoadLedger, which passes the full path on as the name in the
    // message.
    Ledger ledger;
    std::string message;
    EXPECT_EQ(LoadLedger(path_.c_str(), &ledger, &message), LoadStatus::Damaged);
    EXPECT_EQ(message.rfind(path_ + ": the file is cut short", 0), 0u) << message;
}

TEST_F(LedgerFile, FailedSaveLeavesTheOldFileAsItWasAndNoTemporaryFile) {
    Ledger old;
    old.Put(ItemKey(1, 0), 11, kTime);
    std::string message;
    ASSERT_TRUE(SaveLedger(old, path_.c_str(), &message)) << message;
    const std::string before = ReadAll(path_);

    // A folder that does not exist.
    const std::string nowhere = (folder_ / "missing" / "x.ledger").string();
    // Saving does not create the folder it is given, so the temporary file cannot be made and the
    // failure comes before any rename.
    EXPECT_FALSE(SaveLedger(Sample(), nowhere.c_str(), &message));
    EXPECT_NE(message.find("cannot be created"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(nowhere));

    // A folder in the ledger's place: the temporary file cannot be renamed over it.
    const std::string occupied = (folder_ / "occupied.ledger").string();
    // The folder is given something inside, so the check further down can show that the failed
    // save left its content in place.
    fs::create_directories(fs::path(occupied) / "inside");
    EXPECT_FALSE(SaveLedger(Sample(), occupied.c_str(), &message));
    EXPECT_NE(message.find("cannot be renamed"), std::string::npos) << message;
    EXPECT_NE(message.find("is left as it was"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_directory(fs::path(occupied) / "inside"));
    EXPECT_EQ(ReadAll(path_), before);
    // Counts the plain files directly in the test's folder. The ledger saved first is the only one
    // allowed, and a leftover temporary file would make it two.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder_))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";

    // And the next save replaces it whole.
    ASSERT_TRUE(SaveLedger(Sample(), path_.c_str(), &message)) << message;
    Ledger loaded;
    EXPECT_EQ(LoadLedger(path_.c_str(), &loaded, &message), LoadStatus::Loaded) << message;
    ExpectSameRecords(Sample(), loaded);
}

// A save puts this sync's records over what the file held: entries it does not touch keep
// their hash and time, and a file that is no whole ledger any more gives none of its entries.
TEST_F(LedgerFile, SaveKeepsTheFileEntriesItDoesNotReplace) {
    std::string message;
    ASSERT_TRUE(SaveLedger(Sample(), path_.c_str(), &message)) << message;
    const int64_t later = kTime + 3600;
    // Two keys the file already has and one it lacks. Item 8 sorts between the file's items 7 and
    // 42, so the save has to insert it and cannot just append.
    const std::vector<Ledger::Record> records = {
        {ItemKey(7, -99), 0x99, later}, // replaces
        {ItemKey(8, 0), 0x88, later},   // new, between two of the file's
        {TextKey(42), 0x42, later},     // replaces
    };
    // With true, the file's other entries are kept and these records win where a key is in both.
    ASSERT_TRUE(SaveLedger(path_.c_str(), true, records, &message)) << message;
    // Builds the same result in memory. The saved file must equal its serialized text, so a merged
    // save and a whole save cannot be told apart on disk.
    Ledger expected = Sample();
    for (const Ledger::Record& r : records)
        expected.Put(r.key, r.hash, r.time);
    Ledger loaded;
    ASSERT_EQ(LoadLedger(path_.c_str(), &loaded, &message), LoadStatus::Loaded) << message;
    ExpectSameRecords(expected, loaded);
    EXPECT_EQ(ReadAll(path_), SerializeLedger(expected)); // byte for byte as a whole save

    // Without keeping, and over a file damaged meanwhile: only the records.
    Ledger only;
    for (const Ledger::Record& r : records)
        only.Put(r.key, r.hash, r.time);
    // With false, the file's sound entries are dropped too, and only the three records remain.
    ASSERT_TRUE(SaveLedger(path_.c_str(), false, records, &message)) << message;
    EXPECT_EQ(ReadAll(path_), SerializeLedger(only));
    // 100 bytes hold the version line (20), the whole first entry (55) and a part of the second.
    // Even the intact first entry must not be carried over, because the file as a whole is
    // damaged.
    WriteAll(path_, SerializeLedger(Sample()).substr(0, 100));
    ASSERT_TRUE(SaveLedger(path_.c_str(), true, records, &message)) << message;
    EXPECT_EQ(ReadAll(path_), SerializeLedger(only));
}

#if !defined(_WIN32)
// A file that never ends (a pipe fed with one endless line) is damage as soon as its first line
// passes the longest a ledger has: the reader holds one chunk of it, never the line.
TEST_F(LedgerFile, AnEndlessLineIsDamageAfterItsFirstBytes) {
    const std::string fifo = (folder_ / "endless.ledger").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // When the reader closes its end, the next write raises SIGPIPE, which by default ends the
    // process. Ignored, it makes write return -1, and the writer's loop stops. This has to be set
    // before the thread starts.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // Stops when the reader closes its end, or after 64 MB that a reader holding the whole line
    // would have taken.
    std::thread writer([&] {
        // Opening a pipe for writing waits until someone opens it for reading, so this must run on
        // a thread of its own while LoadLedger reads on the test's thread.
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string version = "kestrolan-ledger 1\r\n";
        std::string chunk(65536, 'x');
        ssize_t n = write(fd, version.data(), version.size());
        while (n > 0 && written < (size_t(64) << 20)) {
            n = write(fd, chunk.data(), chunk.size());
            if (n > 0) written += size_t(n);
        }
        close(fd);
    });
    Ledger ledger = Sample();
    std::string message;
    EXPECT_EQ(LoadLedger(fifo.c_str(), &ledger, &message), LoadStatus::Damaged);
    // The join comes before the old signal handling is put back, as the writer may still be about
    // to write, and before the count is read, as the thread changes it without a lock.
    writer.join();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(ledger.Size(), 0u);
    EXPECT_EQ(message.rfind(fifo + ": line 2 is longer than any line of a ledger", 0), 0u)
        << message;
    // A chunk read, and what the pipe held besides.
    EXPECT_LT(written, size_t(1) << 20);
}
#endif

// A folder where the ledger should be cannot hold one: nothing sent could be recorded.
TEST_F(LedgerFile, AFolderInTheLedgersPlaceIsUnusable) {
    // This must stay apart from Damaged: a damaged file can be replaced by the next save, while a
    // folder in its place makes each save fail.
    fs::create_directories(path_);
    Ledger ledger = Sample();
    std::string message;
    EXPECT_EQ(LoadLedger(path_.c_str(), &ledger, &message), LoadStatus::Unusable);
    EXPECT_EQ(ledger.Size(), 0u);
    EXPECT_EQ(message.rfind(path_ + ": is a folder", 0), 0u) << message;
}

// A file that is already gone counts as success, so forgetting twice is allowed.
TEST_F(LedgerFile, ForgetDeletesTheFile) {
    std::string message;
    ASSERT_TRUE(SaveLedger(Sample(), path_.c_str(), &message)) << message;
    EXPECT_TRUE(ForgetLedger(path_.c_str()));
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(ForgetLedger(path_.c_str())); // nothing left to forget
}

// --- what a scale lacks ----------------------------------------------------------------------

namespace {

// What the planner does with a file's items: each item's reasons, then the stale keys.
struct Diff {
    // Holds one value per item, in the order of the items given.
    std::vector<unsigned> reasons;
    std::vector<LedgerKey> stale;
};

// Runs the two steps in the order they need: each DiffItem marks its item's keys as seen, and only
// after the last item do the unmarked keys of the ledger count as stale. Asking earlier would
// report keys of items still to come.
Diff DiffFile(const Ledger& ledger, const std::vector<ItemEntries>& items) {
    Diff diff;
    SeenKeys seen(ledger);
    for (const ItemEntries& entries : items)
        diff.reasons.push_back(DiffItem(ledger, entries, &seen));
    diff.stale = StaleKeys(ledger, seen);
    return diff;
}

} // namespace

TEST(LedgerDiff, ReasonsToSendAnItem) {
    std::string text = "long text", otherText = "other text";
    Item withText;
    withText.longText = text.c_str();
    // The ledger is filled from the entries for address 1 and group 0, and each item below differs
    // from that in one respect, or in two for the case with both changes.
    const ItemEntries known = EntriesOf(withText);
    Ledger ledger;
    ledger.RecordItem(known, kTime);

    Item newItem = withText;
    newItem.itemCode = 43;
    // Its text is already recorded, since texts go by item code, but the unknown item register
    // alone makes the whole item new.
    Item newSub = withText;
    newSub.subCode = 2; // same item code, another sub code: another item register
    Item dearer = withText;
    dearer.amount = 9.99;
    Item retexted = withText;
    retexted.longText = otherText.c_str();
    Item both = dearer;
    both.longText = otherText.c_str();
    // A text missing from the file is no reason to send, as there is nothing to send for it. Its
    // key shows up as stale instead.
    Item noText = withText;
    noText.longText = "";

    struct Case {
        const char* name;
        ItemEntries entries;
        unsigned reasons;
        const char* text;
    } cases[] = {
        {"as recorded", known, kSendNothing, ""},
        {"unknown item code", EntriesOf(newItem), kSendNew, "new"},
        {"unknown sub code", EntriesOf(newSub), kSendNew, "new"},
        {"register changed", EntriesOf(dearer), kSendRegisterChanged, "register changed"},
        {"text changed", EntriesOf(retexted), kSendTextChanged, "text changed"},
        {"both changed", EntriesOf(both), kSendRegisterChanged | kSendTextChanged,
         "register and text changed"},
        {"text dropped from the file", EntriesOf(noText), kSendNothing, ""},
        {"other scale address", EntriesOf(withText, 9), kSendRegisterChanged | kSendTextChanged,
         "register and text changed"},
    };
    // Null stands for the seen keys, as only the reasons matter here and no stale keys are asked
    // for afterwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiffItem(ledger, c.entries, nullptr), c.reasons);
        EXPECT_STREQ(SendReasonText(c.reasons), c.text);
    }

    // A text that the ledger lacks while it has the item register (the item once had none).
    Ledger registersOnly;
    // Records the item register without a text. A text that the ledger has no entry for must count
    // as changed, and not make the whole item new.
    registersOnly.RecordItem(EntriesOf(noText), kTime);
    EXPECT_EQ(DiffItem(registersOnly, known, nullptr), unsigned(kSendTextChanged));
}

TEST(LedgerDiff, KeysTheFileDroppedAreReportedNotRemoved) {
    std::string text = "words";
    Item one, two, three;
    one.itemCode = 1;
    two.itemCode = 2;
    three.itemCode = 3;
    three.longText = text.c_str();
    Ledger ledger;
    // Gives four entries from three items: one register each, and the text of item 3.
    for (const Item& item : {one, two, three})
        ledger.RecordItem(EntriesOf(item), kTime);
    ASSERT_EQ(ledger.Size(), 4u);

    Item threeWithoutText = three;
    threeWithoutText.longText = "";
    Item four;
    four.itemCode = 4;
    four.longText = text.c_str();
    Item threeAgain = three; // a new item key whose text the ledger holds: that text is not stale
    threeAgain.subCode = 7;
    // The file keeps items 3 and 1, drops item 2 and the text of item 3, and adds item 4. Only
    // item 4 needs sending, and the stale keys are item 2 with its sub code 1 and text 3.
    Diff diff = DiffFile(ledger, {EntriesOf(threeWithoutText), EntriesOf(one), EntriesOf(four)});
    EXPECT_EQ(diff.reasons, (std::vector<unsigned>{kSendNothing, kSendNothing, kSendNew}));
    EXPECT_EQ(diff.stale, (std::vector<LedgerKey>{ItemKey(2, 1), TextKey(3)}));
    // The diff only reports. Stale entries stay in the ledger, which still has all four.
    EXPECT_EQ(ledger.Size(), 4u);
    EXPECT_EQ(DiffFile(ledger, {EntriesOf(threeAgain)}).stale,
              (std::vector<LedgerKey>{ItemKey(1, 1), ItemKey(2, 1), ItemKey(3, 1)}));

    // The two ends: with an empty ledger an item is new, and with an empty file every key of the
    // ledger is stale.
    EXPECT_EQ(DiffFile(Ledger(), {EntriesOf(one)}).reasons[0], unsigned(kSendNew));
    EXPECT_EQ(DiffFile(ledger, {}).stale.size(), 4u);
}

// An item's units are the run of `registers` flags that begins at `first`. All of them must be
// accepted, because a recorded item is not sent again until it changes. A run that reaches past
// the list (1 + 2 units in a list of 2) or has no units confirms nothing.
TEST(LedgerConfirmation, OnlyAWhollyAcceptedItemIsRecorded) {
    struct Case {
        const char* name;
        std::vector<bool> accepted; // per unit of the scale's list
        size_t first, registers;
        bool recorded;
    } cases[] = {
        {"item register alone", {true}, 0, 1, true},
        {"item register and both texts", {false, true, true, true}, 1, 3, true},
        {"a text passed over", {true, false, true}, 0, 3, false},
        {"item register passed over", {false, true, true}, 0, 3, false},
        {"nothing accepted", {false, false}, 0, 2, false},
        {"units of other items do not count", {true, true, false}, 1, 2, false},
        {"beyond the list", {true, true}, 1, 2, false},
        {"an item without registers", {true}, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ItemConfirmed(c.accepted, c.first, c.registers), c.recorded) << c.name;
}

// --- where the files go -------------------------------------------------------------------------

TEST(LedgerPaths, BesideTheIniUnlessItNamesAFolder) {
    // With nothing configured, the INI's file name is replaced by the ledgers' folder name and the
    // part before it is kept as written, "." steps included. A configured folder is taken as it
    // stands and is not joined to the INI's folder.
    struct Case {
        std::string ini;
        const char* configured;
        std::string folder;
    } cases[] = {
        {"." + kSep + "kestrolanScales.ini", "", "." + kSep + "kestrolanLedgers"},
        {"data" + kSep + "." + kSep + "kestrolanScales.ini", "",
         "data" + kSep + "." + kSep + "kestrolanLedgers"},
        {"data/kestrolanScales.ini", "", "data/kestrolanLedgers"},
        {"kestrolanScales.ini", "", "kestrolanLedgers"},
        {"data" + kSep + "kestrolanScales.ini", "elsewhere", "elsewhere"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LedgerFolderFor(c.ini.c_str(), c.configured), c.folder) << c.ini;

    fs::create_directories("ini_folder");
    // Now the setting is read from a real INI, first without the key and then with it. The key is
    // written here with a capital L and spaces around the equals sign, and in the next test
    // without either, so both forms must be read alike.
    const std::string ini = "ini_folder" + kSep + "kestrolanScales.ini";
    WriteAll(ini, "[config]\r\nscales=1\r\n");
    EXPECT_EQ(LedgerFolder(ini.c_str()), "ini_folder" + kSep + "kestrolanLedgers");
    WriteAll(ini, "[config]\r\nscales=1\r\nLedgerFolder = " + std::string("shop") + kSep +
                      "ledgers\r\n");
    EXPECT_EQ(LedgerFolder(ini.c_str()), "shop" + kSep + "ledgers");
}

// A folder the INI names is read whole, and one longer than a configured path may be is refused,
// never cut to the shorter folder that the first 254 characters name.
TEST(LedgerPaths, AFolderOverThePathLimitIsRefusedWhole) {
    const std::string ini = "." + kSep + "limits.ini";
    // 254 is the longest path allowed and 255 the first one refused. The larger lengths show that
    // the value is read whole however long it is.
    for (size_t length : {size_t(254), size_t(255), size_t(284), size_t(1000)}) {
        SCOPED_TRACE(length);
        // "shop" and the separator take 5 characters, so the path comes out at exactly the wanted
        // length.
        const std::string folder = "shop" + kSep + std::string(length - 5, 'l');
        WriteAll(ini, "[config]\r\nscales=1\r\nledgerFolder=" + folder + "\r\n");
        // Starts with a text that must go away, which shows that an accepted folder clears the
        // problem.
        std::string problem = "not asked";
        // The folder comes back whole even when it is refused, so a caller has to look at the
        // problem and not at the returned path.
        EXPECT_EQ(LedgerFolder(ini.c_str(), &problem), folder);
        if (length <= 254) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_EQ(problem.rfind("[config] ledgerFolder of " + ini + ": the path " + folder +
                                        " is longer than 254 characters",
                                    0),
                      0u)
                << problem;
        }
    }
}

TEST(LedgerPaths, TheAddressNeverLeavesTheFolder) {
    // The address comes from the configuration and becomes part of a file name. Separators, colons
    // and the dots of ".." each turn into an underscore, so "../../" gives six of them, while the
    // single dots of an IP address stay. A null address leaves that part empty.
    struct Case {
        const char* address;
        const char* name;
    } cases[] = {
        {"127.0.0.11", "127.0.0.11_3000_3001.ledger"},
        {"..\\..\\windows", "______windows_3000_3001.ledger"},
        {"../../etc", "______etc_3000_3001.ledger"},
        {"c:stream", "c_stream_3000_3001.ledger"},
        {nullptr, "_3000_3001.ledger"},
    };
    for (const Case& c : cases) {
        // The receive port comes before the send port in the name, so two scales at one address
        // with different ports get ledgers of their own.
        ScaleConfig scale{};
        scale.IpAddress = c.address;
        scale.RxPort = 3000;
        scale.TxPort = 3001;
        EXPECT_EQ(LedgerPath("ledgers", scale), "ledgers" + kSep + c.name);
        // A folder that already ends in a separator must not get a second one, so both spellings
        // lead to the same file.
        EXPECT_EQ(LedgerPath("ledgers" + kSep, scale), "ledgers" + kSep + c.name);
    }
}

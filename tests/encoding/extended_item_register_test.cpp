/*
 * Checks how an extended item is encoded into fixed-size slots: one 127-character register of
 * fields, followed by as many 128-character pieces as its long text needs. The helpers fill the
 * slots with 0x55 before a builder runs, so that a byte it leaves out, or writes beyond its share,
 * shows up. Single registers and single texts come first, then the rule that reserves slots under
 * code pages 936 and 950, and last whole jobs, where counting, allocating and filling have to
 * agree on the number of slots.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoding/extended_item_register.h"

namespace {

// Closes a long text in the registers; a text that does not end in it gets one added.
const std::string kEsc(1, '\x1b');

// Mixes values that need padding with values that are too wide: 42 is padded to six digits, 789
// loses its last digit in a field of two, and -1 fills such a field with its sign. Tests copy the
// record and change single fields, so a new value here shifts the expectations of several tests.
// The long text is empty, which under code page 1252 adds no text register.
ExtendedItemRecord FullItem() {
    ExtendedItemRecord item = {};
    item.registerKind = 'A';
    item.itemCode = 42;
    item.subCode = 7;
    item.amount = 1.5;
    item.description = "PAN";
    item.description2 = "INTEGRAL DE CENTENO Y MAS"; // 25 bytes: the first 20 are sent
    item.singleDigit = 1;
    item.fourDigits = 3;
    item.twoDigitsA = 4;
    item.twoDigitsB = 56;
    item.twoDigitsC = 789;
    item.secondAmount = 12.345;
    item.dateText = "25/12/2024";
    item.secondDateText = "5.3.24";
    item.thirdAmount = 0.25;
    item.shortText = "CORTO";
    item.twoDigitsD = 9;
    item.twoDigitsE = -1;
    item.closingDigit = 8;
    item.longText = "";
    return item;
}

// The returned string ends at the first NUL, so a NUL among the fields would shorten it. That is
// why the length of 127 is worth checking before a test reads fields by position.
std::string Build(const ExtendedItemRecord& item) {
    RegisterSlot slot;
    std::memset(&slot, 0x55, sizeof slot);
    BuildExtendedItemRegister(slot, item);
    EXPECT_EQ(slot.reserved, 0);
    EXPECT_EQ(slot.text[127], '\0');
    return std::string(slot.text);
}

TEST(ExtendedItemRegister, EveryField) {
    // Widths in order: 3, 6, 3, 7, 20, 20, 1, 4, 2, 2, 2, 7, 6, 6, 5, 13, 2, 2, 1 and 15 closing
    // zeros, 127 in all. The first two amounts go out in hundredths and the third in thousandths:
    // 1.5 gives 150, 12.345 gives 1234.5 and goes down to 1234, 0.25 gives 250.
    std::string expected = std::string("AGA") + "000042" + "007" + "0000150" + "PAN" +
                           std::string(17, ' ') + "INTEGRAL DE CENTENO " + "1" + "0003" + "04" +
                           "56" + "78" + "0001234" + "251224" + "050324" + "00250" + "CORTO" +
                           std::string(8, ' ') + "09" + "-1" + "8" + std::string(15, '0');
    ASSERT_EQ(expected.size(), 127u);
    EXPECT_EQ(Build(FullItem()), expected);
}

TEST(ExtendedItemRegister, TypeLetterAndCutFields) {
    struct Case {
        char kind;
        const char* type;
    } kinds[] = {{'A', "AGA"}, {'B', "AGB"},  {'M', "AGM"},
                 {'Z', "AGM"}, {'\0', "AGM"}, {'a', "AGM"}};
    // A and B keep their own letter; the other bytes tried, NUL and lowercase a among them, fall
    // back to M.
    for (const Case& c : kinds) {
        ExtendedItemRecord item = FullItem();
        item.registerKind = c.kind;
        EXPECT_EQ(Build(item).substr(0, 3), c.type) << int(c.kind);
    }

    ExtendedItemRecord item = FullItem();
    item.shortText = "ABCDEFGHIJKLMNOPQ"; // 17 bytes: 13 are sent
    item.thirdAmount = 123.4567;          // 123457 thousandths: the first five
    item.description = nullptr;
    item.dateText = nullptr;
    // A null text must fill its field like an empty one: 20 spaces at 19 for the description, six
    // zeros at 77 for the date. The last check reads position 107, which is 94 + 13, to show that
    // the overlong short text did not push the next field along.
    std::string text = Build(item);
    ASSERT_EQ(text.size(), 127u);
    EXPECT_EQ(text.substr(19, 20), std::string(20, ' '));
    EXPECT_EQ(text.substr(77, 6), "000000");
    EXPECT_EQ(text.substr(89, 5), "12345");
    EXPECT_EQ(text.substr(94, 13), "ABCDEFGHIJKLM");
    EXPECT_EQ(text.substr(107, 2), "09");
}

// Builds the registers of one text and returns them whole, header included. The array has two
// slots more than the room passed to the builder, so the slot after the last register exists even
// when the room is used up. A full register has 128 characters, 12 of header and 116 of text, with
// its NUL at index 128.
std::vector<std::string> TextRegisters(const std::string& longText, uint32_t itemCode) {
    RegisterSlot slots[kMaxTextRegisters + 2];
    std::memset(slots, 0x55, sizeof slots);
    int count = BuildTextRegisters(slots, kMaxTextRegisters, longText.c_str(), itemCode);
    EXPECT_EQ(count, TextRegisterCount(longText.c_str()));
    // The slot after the last register is not touched.
    EXPECT_EQ(slots[count].text[0], '\x55');
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(slots[i].reserved, 0);
        EXPECT_EQ(slots[i].text[128], '\0');
        texts.push_back(slots[i].text);
    }
    return texts;
}

// The table of a job tells each item's cut fields under the item's index, and a long text
// beyond what is sent; the slots are the same as without a collector.
TEST(ExtendedItemRegister, CutValuesAreToldPerItem) {
    std::string longText(2100, 'L');
    ExtendedItemRecord items[2] = {FullItem(), FullItem()};
    items[1].itemCode = 9876543;
    items[1].longText = longText.c_str();
    items[1].secondDateText = "12/2024";
    // Gives 20 slots: one for the first item, whose text is empty, and 1 + 18 for the second,
    // whose 2048 bytes and ESC need 18 pieces of 116.
    const int64_t count = CountExtendedItemSlots(items, 2, 1252);
    // The vectors start zeroed, so comparing whole slots with memcmp does not depend on bytes that
    // the builder may leave alone.
    std::vector<RegisterSlot> plain(static_cast<size_t>(count)), told(static_cast<size_t>(count));
    FillExtendedItemSlots(items, 2, 1252, plain.data(), count);
    EncodingWarnings warnings;
    FillExtendedItemSlots(items, 2, 1252, told.data(), count, &warnings);
    EXPECT_EQ(std::memcmp(plain.data(), told.data(), plain.size() * sizeof(RegisterSlot)), 0);
    std::vector<std::string> seen;
    for (const EncodingWarning& w : warnings.list)
        seen.push_back(std::to_string(w.item) + " " + std::to_string(w.itemCode) + " " + w.field +
                       " " + w.value + " > " + w.sent);
    // The order matters: items come in job order, and within an item the long text is told before
    // the fields, which follow in register order. Values that merely need padding, such as item
    // code 42, are not listed.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "0 42 description2 INTEGRAL DE CENTENO Y MAS > INTEGRAL DE CENTENO ",
                        "0 42 twoDigitsC 789 > 78",
                        "1 9876543 longText 2100 bytes > 2048 bytes",
                        "1 9876543 itemCode 9876543 > 987654",
                        "1 9876543 description2 INTEGRAL DE CENTENO Y MAS > INTEGRAL DE CENTENO ",
                        "1 9876543 twoDigitsC 789 > 78",
                        "1 9876543 secondDateText 12/2024 > 000000",
                    }));
}

// The text is closed with an ESC unless its last byte is one, cut into pieces of 116, and the last
// piece is filled with spaces. With 10 characters that is 10 + 1 + 105 = 116. With exactly 116 the
// ESC no longer fits and opens a second piece, unless it is already the 116th byte.
TEST(TextRegisters, PiecesAndEsc) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> pieces; // bodies after the 12-character header
    } cases[] = {
        {"empty text", "", {}},
        {"10 characters get ESC and spaces",
         "0123456789",
         {"0123456789" + kEsc + std::string(105, ' ')}},
        {"115 characters and ESC fill one", std::string(115, 'a'), {std::string(115, 'a') + kEsc}},
        {"116 ending in ESC fit one", std::string(115, 'b') + kEsc, {std::string(115, 'b') + kEsc}},
        {"116 not ending in ESC take two",
         std::string(116, 'c'),
         {std::string(116, 'c'), kEsc + std::string(115, ' ')}},
        {"ESC inside is only text",
         "a" + kEsc + "b",
         {"a" + kEsc + "b" + kEsc + std::string(112, ' ')}},
        {"232 characters take three",
         std::string(232, 'd'),
         {std::string(116, 'd'), std::string(116, 'd'), kEsc + std::string(115, ' ')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts = TextRegisters(c.text, 42);
        ASSERT_EQ(texts.size(), c.pieces.size());
        for (size_t k = 0; k < texts.size(); ++k) {
            // Room for 4 + 6 + 2 characters and the NUL. The piece number starts at 1, not 0.
            char header[13];
            std::snprintf(header, sizeof header, "X400%06d%02d", 42, int(k + 1));
            EXPECT_EQ(texts[k], header + c.pieces[k]) << "piece " << k + 1;
        }
    }
}

TEST(TextRegisters, AtMost2048BytesInEighteen) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += char('A' + i % 26);
    std::vector<std::string> texts = TextRegisters(text, 42);
    ASSERT_EQ(texts.size(), 18u);
    std::string carried;
    for (const std::string& t : texts)
        carried += t.substr(12);
    EXPECT_EQ(carried.substr(0, 2048), text.substr(0, 2048));
    // 18 registers carry 18 x 116 = 2088 bytes: 2048 of text, the ESC as byte 2049 and 39 spaces.
    // The ESC is therefore added after the cut to 2048 and does not count towards that limit.
    EXPECT_EQ(carried.substr(2048), kEsc + std::string(18 * 116 - 2049, ' '));
    EXPECT_EQ(texts[17].substr(0, 12), "X40000004218");
    // 2048 bytes ending in ESC take 18 as well: 2048 / 116 rounded up.
    EXPECT_EQ(TextRegisterCount((std::string(2047, 'x') + kEsc).c_str()), 18);
    // 17 x 116 is 1972, so 1971 bytes and the ESC just fill 17 registers, and one byte more opens
    // the 18th.
    EXPECT_EQ(TextRegisterCount(std::string(1971, 'x').c_str()), 17); // 1972 with ESC
    EXPECT_EQ(TextRegisterCount(std::string(1972, 'x').c_str()), 18);
}

// The header is cut to 12 characters after formatting, so a long item code eats into the piece
// number: 1234567 and 01 give X400123456701, which loses its last digit. The text still starts at
// position 12.
TEST(TextRegisters, Headers) {
    struct Case {
        uint32_t itemCode;
        const char* header;
    } cases[] = {{42, "X40000004201"},
                 {999999, "X40099999901"},
                 {1234567, "X40012345670"},
                 {4294967295u, "X400-0000101"}}; // printed as a signed number
    for (const Case& c : cases) {
        std::vector<std::string> texts = TextRegisters("x", c.itemCode);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].substr(0, 12), c.header);
        EXPECT_EQ(texts[0].size(), 128u);
    }
    // 300 bytes and the ESC are 301, which takes three registers; the last one carries number 03.
    EXPECT_EQ(TextRegisters(std::string(300, 'z'), 42)[2].substr(0, 12), "X40000004203");
}

// 500 bytes need five registers, but the builder stops at the room it is given and returns the
// number written, not the number needed. Without room, or with a null text, it returns 0.
TEST(TextRegisters, RoomBoundsTheSlotsWritten) {
    RegisterSlot slots[3];
    std::memset(slots, 0x55, sizeof slots);
    EXPECT_EQ(BuildTextRegisters(slots, 2, std::string(500, 'q').c_str(), 1), 2);
    EXPECT_EQ(slots[2].text[0], '\x55');
    EXPECT_EQ(BuildTextRegisters(slots, 0, "abc", 1), 0);
    EXPECT_EQ(BuildTextRegisters(slots, 3, nullptr, 1), 0);
}

// Bytes of a text as little-endian 16-bit units.
std::string Units(std::initializer_list<unsigned> units) {
    std::string text;
    for (unsigned u : units) {
        // The low byte goes first: 0x3001 becomes 01 30. A unit with a zero byte would end the
        // text early, because the tests pass it on as a C string.
        text += char(u & 0xFF);
        text += char(u >> 8);
    }
    return text;
}

std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// The results follow from adding 2 to the weight and dividing by 116, rounded up. 57 double-byte
// characters weigh 114, and 116 fits one register; 58 make 118 and need two. The same sum gives
// the empty text its one register, and 2048 + 2 gives 18. An odd last byte weighs 2, so 113 ASCII
// characters count like 114.
TEST(CountTextRegisters, DoubleByteCodePages) {
    struct Case {
        const char* name;
        std::string text;
        int expected;
    } cases[] = {
        {"empty text reserves one", "", 1},
        // Two ASCII bytes form one unit with a non-zero high byte and weigh 2.
        {"200 ASCII characters", std::string(200, 'a'), 2},
        {"113 ASCII: 113 + 1 for the odd byte, +2", std::string(113, 'a'), 1},
        {"114 ASCII: 114 + 2 is 116", std::string(114, 'a'), 1},
        {"115 ASCII", std::string(115, 'a'), 2},
        {"57 double-byte characters weigh 114", Repeat("\xc4\xe3", 57), 1},
        {"58 double-byte characters weigh 116", Repeat("\xc4\xe3", 58), 2},
        {"each listed unit weighs 1",
         Units({0xFF01, 0xFF08, 0xFF09, 0xFF0C, 0xFF1A, 0xFF1B, 0xFF1C, 0xFF1D, 0xFF1E, 0xFF1F,
                0x3001, 0x3002, 0x300A, 0x300B}),
         1},
        {"114 listed units weigh 114", Repeat(Units({0x3001}), 114), 1},
        {"115 listed units weigh 115", Repeat(Units({0x3001}), 115), 2},
        {"neighbours of listed units weigh 2", Repeat(Units({0xFF02, 0x3003}), 29), 2},
        {"only the first 2048 bytes count", std::string(5000, 'x'), 18},
    };
    for (unsigned codePage : {936u, 950u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << codePage << ": " << c.name);
            EXPECT_EQ(CountTextRegisters(c.text.c_str(), codePage), c.expected);
        }
    }
    EXPECT_EQ(CountTextRegisters(nullptr, 936), 1);
}

// Outside 936 and 950 no weights apply: the count is the number of registers built, so an empty
// text reserves nothing. The punctuation units are in the list to show that they get no special
// weight here.
TEST(CountTextRegisters, OtherCodePagesCountWhatIsBuilt) {
    const std::string texts[] = {"",
                                 "abc",
                                 std::string(115, 'a'),
                                 std::string(116, 'a'),
                                 std::string(115, 'a') + kEsc,
                                 std::string(3000, 'a'),
                                 Repeat(Units({0x3001}), 200)};
    for (const std::string& text : texts) {
        EXPECT_EQ(CountTextRegisters(text.c_str(), 1252), TextRegisterCount(text.c_str()));
        EXPECT_EQ(CountTextSlots(text.c_str(), 1252), TextRegisterCount(text.c_str()));
    }
    EXPECT_EQ(CountTextRegisters("", 1252), 0);
    EXPECT_EQ(CountTextRegisters("", 0), 0);
}

// Takes the larger of the weighed count and the registers really built. Here the weight is 200 +
// 2, which gives 2, while 400 bytes and the ESC give 4; reserving only 2 would leave no slot for
// the last two pieces.
TEST(CountTextSlots, NeverFewerThanBuilt) {
    // 400 bytes of listed punctuation weigh 200: 2 reserved, but 4 registers are built.
    std::string punctuation = Repeat(Units({0xFF0C}), 200);
    EXPECT_EQ(CountTextRegisters(punctuation.c_str(), 936), 2);
    EXPECT_EQ(TextRegisterCount(punctuation.c_str()), 4);
    EXPECT_EQ(CountTextSlots(punctuation.c_str(), 936), 4);
    // The spare slot of an empty text stays.
    EXPECT_EQ(CountTextSlots("", 936), 1);
    EXPECT_EQ(CountTextSlots("", 950), 1);
    EXPECT_EQ(CountTextSlots(std::string(200, 'a').c_str(), 936), 2);
}

// Builds a whole job and returns the texts of its slots, after checking that the total matches the
// separate count. The table comes from the builder and is released here with std::free, so the
// strings are copied out first.
std::vector<std::string> JobSlots(const std::vector<ExtendedItemRecord>& items, unsigned codePage) {
    RegisterSlot* slots = nullptr;
    int32_t total = -1;
    bool built =
        BuildExtendedItemSlots(items.data(), int32_t(items.size()), codePage, &slots, &total);
    EXPECT_EQ(built, !items.empty());
    EXPECT_EQ(total, CountExtendedItemSlots(items.data(), int32_t(items.size()), codePage));
    std::vector<std::string> texts;
    for (int32_t i = 0; i < total; ++i) {
        // The length is bounded by the slot's text size, so a text without a NUL cannot run into
        // the next slot.
        texts.push_back(std::string(slots[i].text, strnlen(slots[i].text, kRegisterTextSize)));
    }
    std::free(slots);
    return texts;
}

// The record keeps only the pointer, so the text passed in has to outlive the items.
ExtendedItemRecord Item(uint32_t itemCode, const char* longText) {
    ExtendedItemRecord item = FullItem();
    item.itemCode = itemCode;
    item.longText = longText;
    return item;
}

// An item's text registers directly follow its own field register, and the piece numbers start
// again for the next item. 150 bytes and the ESC take two pieces, so the job has 2 + 3 slots.
TEST(ExtendedItemSlots, OrderOfSeveralItems) {
    std::string twoPieces(150, 't');
    std::vector<ExtendedItemRecord> items = {Item(1, "uno"), Item(2, twoPieces.c_str())};
    std::vector<std::string> slots = JobSlots(items, 1252);
    ASSERT_EQ(slots.size(), 5u);
    EXPECT_EQ(slots[0].substr(0, 9), "AGA000001");
    EXPECT_EQ(slots[1].substr(0, 15), "X40000000101uno");
    EXPECT_EQ(slots[2].substr(0, 9), "AGA000002");
    EXPECT_EQ(slots[3].substr(0, 12), "X40000000201");
    EXPECT_EQ(slots[4].substr(0, 12), "X40000000202");
}

TEST(ExtendedItemSlots, ReservedSlotsUnderDoubleByteCodePages) {
    // An empty text reserves one slot under 936 and none under 1252.
    std::vector<ExtendedItemRecord> items = {Item(1, ""), Item(2, "")};
    EXPECT_EQ(JobSlots(items, 1252).size(), 2u);
    // The spare slots gather at the end of the table as empty texts; they do not stand between the
    // items that reserved them.
    std::vector<std::string> slots = JobSlots(items, 936);
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[0].substr(0, 9), "AGA000001");
    EXPECT_EQ(slots[1].substr(0, 9), "AGA000002");
    EXPECT_EQ(slots[2], "");
    EXPECT_EQ(slots[3], "");

    // Punctuation that the count underweighs: every built register still gets its slot, in
    // order, followed by the spare slot of the empty text.
    std::string punctuation = Repeat(Units({0x3002}), 200);
    items = {Item(3, punctuation.c_str()), Item(4, "")};
    slots = JobSlots(items, 936);
    ASSERT_EQ(slots.size(), 1u + 4u + 1u + 1u);
    EXPECT_EQ(slots[0].substr(0, 9), "AGA000003");
    for (int k = 1; k <= 4; ++k) {
        char header[13];
        std::snprintf(header, sizeof header, "X400%06d%02d", 3, k);
        EXPECT_EQ(slots[k].substr(0, 12), header);
    }
    EXPECT_EQ(slots[5].substr(0, 9), "AGA000004");
    EXPECT_EQ(slots[6], "");
}

TEST(ExtendedItemSlots, FillStopsAtTheRoom) {
    std::string longText(3000, 'L');
    std::vector<ExtendedItemRecord> items = {Item(1, longText.c_str()), Item(2, "x")};
    std::vector<RegisterSlot> slots(12);
    std::memset(slots.data(), 0x55, slots.size() * sizeof(RegisterSlot));
    EXPECT_EQ(FillExtendedItemSlots(items.data(), 2, 1252, slots.data(), 10), 10);
    EXPECT_EQ(slots[10].text[0], '\x55');
    // The full job needs 1 + 18 for the first item and 1 + 1 for the second, so a room of 10 ends
    // in the middle of the first item's text.
    EXPECT_EQ(CountExtendedItemSlots(items.data(), 2, 1252), 21);

    // Both outputs start with values that a result would not have, which shows that a job without
    // items resets them to null and 0 instead of leaving them alone.
    RegisterSlot* table = reinterpret_cast<RegisterSlot*>(1);
    int32_t total = 7;
    EXPECT_FALSE(BuildExtendedItemSlots(items.data(), 0, 1252, &table, &total));
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(total, 0);
}

} // namespace

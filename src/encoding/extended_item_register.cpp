/*
 * Turns extended item records into a table of register slots: one item register, followed directly
 * by the pieces of its long text. Counting comes first and sizes the table, then filling writes it
 * in the same record order. Under a double-byte code page the count is an estimate by weight that
 * can exceed the pieces built. Filling leaves no gaps between items, so any surplus slots gather
 * at the end of the table.
 */
#include "encoding/extended_item_register.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "encoding/item_register.h"
#include "encoding/register_fields.h"

namespace {

char RegisterLetter(char kind) {
    // A kind other than A, B or M is sent as M, without a warning.
    return kind == 'A' || kind == 'B' || kind == 'M' ? kind : 'M';
}

// Length of the part of a long text that is sent.
int SentLength(const char* text) {
    return text ? int(strnlen(text, kLongTextLimit)) : 0;
}

bool IsDoubleByteCodePage(unsigned codePage) {
    return codePage == 936 || codePage == 950;
}

// Full-width punctuation that the scale counts as one column.
bool IsNarrowUnit(unsigned unit) {
    // CountTextRegisters forms the unit low byte first, so 0x3002 matches the bytes 02 30 in the
    // text.
    switch (unit) {
    case 0xFF01:
    case 0xFF08:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1C:
    case 0xFF1D:
    case 0xFF1E:
    case 0xFF1F:
    case 0x3001:
    case 0x3002:
    case 0x300A:
    case 0x300B:
        return true;
    default:
        return false;
    }
}

} // namespace

void BuildExtendedItemRegister(RegisterSlot& slot, const ExtendedItemRecord& item,
                               EncodingWarnings* warnings) {
    encoding::RegisterFields fields(slot, warnings);
    const char type[3] = {'A', 'G', RegisterLetter(item.registerKind)};

    // Each call appends after the previous one, so the order and widths below are the register's
    // layout. `type` has no terminator, hence the explicit length. The names passed along identify
    // the field in a warning.
    fields.Chars(type, 3);
    fields.Number(item.itemCode, 6, "itemCode");
    fields.Number(item.subCode, 3, "subCode");
    fields.Number(RoundAmount(item.amount, 100), 7, "amount");
    fields.Text(item.description, 20, "description");
    fields.Text(item.description2, 20, "description2");
    fields.Number(item.singleDigit, 1, "singleDigit");
    fields.Number(item.fourDigits, 4, "fourDigits");
    fields.Number(item.twoDigitsA, 2, "twoDigitsA");
    fields.Number(item.twoDigitsB, 2, "twoDigitsB");
    fields.Number(item.twoDigitsC, 2, "twoDigitsC");
    fields.Number(RoundAmount(item.secondAmount, 100), 7, "secondAmount");
    fields.Date(item.dateText, "dateText");
    fields.Date(item.secondDateText, "secondDateText");
    fields.Number(RoundAmount(item.thirdAmount, 1000), 5, "thirdAmount");
    fields.Text(item.shortText, 13, "shortText");
    fields.Number(item.twoDigitsD, 2, "twoDigitsD");
    fields.Number(item.twoDigitsE, 2, "twoDigitsE");
    fields.Number(item.closingDigit, 1, "closingDigit");
    fields.Repeat('0', 15);
}

int TextRegisterCount(const char* text) {
    int length = SentLength(text);
    if (length == 0) return 0;
    // The closing mark takes a byte unless the text already ends with it. A text of exactly
    // kTextPieceSize bytes without the mark therefore needs two registers, the second holding only
    // the mark and spaces.
    int withEnd = length + (text[length - 1] != kTextEnd ? 1 : 0);
    return (withEnd + kTextPieceSize - 1) / kTextPieceSize;
}

int BuildTextRegisters(RegisterSlot* slots, int room, const char* text, uint32_t itemCode) {
    int length = SentLength(text);
    int count = TextRegisterCount(text);
    // With too little room the last pieces are dropped, and the closing mark with them.
    if (count > room) count = room;
    bool addEnd = length > 0 && text[length - 1] != kTextEnd;
    for (int k = 0; k < count; ++k) {
        encoding::RegisterFields fields(slots[k]);
        // "X400", the item number and the piece number, cut to 12 characters when the item
        // number is longer than six.
        char header[2 * encoding::kNumberTextSize];
        char number[encoding::kNumberTextSize];
        std::memcpy(header, "X400", 4);
        int headerLength = 4;
        int n = encoding::FormatZeroPadded(number, int32_t(itemCode), 6);
        std::memcpy(header + headerLength, number, size_t(n));
        headerLength += n;
        // Pieces count from 1: item 123, first piece, gives "X40000012301", exactly 12 characters.
        n = encoding::FormatZeroPadded(number, k + 1, 2);
        std::memcpy(header + headerLength, number, size_t(n));
        headerLength += n;
        header[headerLength] = '\0';
        fields.Chars(header, 12);

        // The piece: text bytes, the closing ESC, then spaces.
        char* piece = slots[k].text + fields.Length();
        // `piece` starts where the header ended, so the header must be written before its position
        // is taken.
        int start = k * kTextPieceSize;
        int copied = length - start;
        if (copied > kTextPieceSize) copied = kTextPieceSize;
        if (copied < 0) copied = 0;
        std::memcpy(piece, text + start, size_t(copied));
        int filled = copied;
        // The mark goes into the piece where the text runs out. If that piece is full, the test
        // fails here and succeeds in the next one, where nothing is copied and `start` equals
        // `length`.
        if (addEnd && start + filled == length && filled < kTextPieceSize)
            piece[filled++] = kTextEnd;
        std::memset(piece + filled, ' ', size_t(kTextPieceSize - filled));
    }
    return count;
}

int CountTextRegisters(const char* text, unsigned codePage) {
    if (!IsDoubleByteCodePage(codePage)) return TextRegisterCount(text);
    // The text's first 2048 bytes as little-endian 16-bit units; bytes past its end are 0.
    int length = SentLength(text);
    // Unsigned bytes, so that values from 0x80 up are not sign-extended when the unit is put
    // together.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    int weight = 0;
    for (int at = 0; at < length; at += 2) {
        unsigned low = bytes[at];
        unsigned high = at + 1 < length ? bytes[at + 1] : 0;
        unsigned unit = low | high << 8;
        // A pair normally weighs 2, a narrow unit or one with a zero high byte 1. "ABC" gives the
        // units 0x4241 and 0x0043, so it weighs 2 + 1 = 3.
        weight += high == 0 || IsNarrowUnit(unit) ? 1 : 2;
    }
    // Two is added whatever the text ends with, so even an empty or null text reserves a register
    // here, where TextRegisterCount gives 0.
    return (weight + 2 + kTextPieceSize - 1) / kTextPieceSize;
}

int CountTextSlots(const char* text, unsigned codePage) {
    int reserved = CountTextRegisters(text, codePage);
    int built = TextRegisterCount(text);
    // Either count can be the larger: an empty text reserves more than is built, while many narrow
    // units weigh less than their bytes. Taking the larger keeps room for every piece.
    return reserved > built ? reserved : built;
}

int64_t CountExtendedItemSlots(const ExtendedItemRecord* items, int32_t itemCount,
                               unsigned codePage) {
    int64_t total = 0;
    for (int32_t i = 0; i < itemCount; ++i) {
        total += 1 + CountTextSlots(items[i].longText, codePage);
        // Tested after each item, so a returned total fits the int32_t that BuildExtendedItemSlots
        // casts it to.
        if (total > INT32_MAX) return -1;
    }
    return total;
}

int64_t FillExtendedItemSlots(const ExtendedItemRecord* items, int32_t itemCount, unsigned codePage,
                              RegisterSlot* slots, int64_t room, EncodingWarnings* warnings,
                              int64_t* itemStarts) {
    int64_t next = 0;
    for (int32_t i = 0; i < itemCount && next < room; ++i) {
        // `itemStarts` needs room for `itemCount` entries; those of items not reached because the
        // table is full are not written.
        if (itemStarts) itemStarts[i] = next;
        if (warnings) {
            warnings->Begin(i, items[i].itemCode);
            const char* text = items[i].longText;
            // Looking one byte past the limit is enough to tell that the text is cut; the full
            // length is measured only then, for the message.
            if (text && strnlen(text, kLongTextLimit + 1) > size_t(kLongTextLimit))
                warnings->Add("longText", std::to_string(std::strlen(text)) + " bytes",
                              std::to_string(kLongTextLimit) + " bytes");
        }
        BuildExtendedItemRegister(slots[next++], items[i], warnings);
        int64_t left = room - next;
        int textRoom = left < kMaxTextRegisters ? int(left) : kMaxTextRegisters;
        // Advances by the registers built, not those reserved, so the next item follows at once.
        next += BuildTextRegisters(slots + next, textRoom, items[i].longText, items[i].itemCode);
    }
    return next;
}

bool BuildExtendedItemSlots(const ExtendedItemRecord* items, int32_t itemCount, unsigned codePage,
                            RegisterSlot** slots, int32_t* total) {
    *slots = nullptr;
    *total = 0;
    if (!items || itemCount < 1) return false;
    int64_t count = CountExtendedItemSlots(items, itemCount, codePage);
    if (count < 1) return false;
    // Zeroed memory matters, as slots reserved but not filled stay all zero and are still counted
    // in `total`. The caller takes over the table, which comes from calloc.
    auto* table = static_cast<RegisterSlot*>(std::calloc(size_t(count), sizeof(RegisterSlot)));
    if (!table) return false;
    FillExtendedItemSlots(items, itemCount, codePage, table, count);
    *slots = table;
    *total = int32_t(count);
    return true;
}

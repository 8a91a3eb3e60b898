// Appends the fixed-width fields of an item register to a slot's text, left to right. Every
// field is cut to its width: a number is printed in full and only its leading characters
// enter the register, a text is padded with spaces.
#pragma once

#include <cstdint>
#include <cstring>

#include "encoding/encoding_warnings.h"
#include "encoding/item_register.h"
#include "encoding/register_slot.h"

namespace encoding {

// Room for any 64-bit value printed in full with its sign.
constexpr int kNumberTextSize = 24;

// Prints `value` as printf's "%0<minWidth>d" (or "%0<minWidth>u" for an unsigned argument)
// does: the sign first, then zeros up to minWidth characters in all. Writes at most
// kNumberTextSize bytes with the terminator and returns the length. printf itself is several
// times slower, and registers are built by the hundred thousand.
inline int FormatZeroPadded(char (&out)[kNumberTextSize], int64_t value, int minWidth) {
    char digits[kNumberTextSize];
    int count = 0;
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (value < 0) out[length++] = '-';
    if (minWidth > kNumberTextSize - 1) minWidth = kNumberTextSize - 1;
    for (int pad = minWidth - length - count; pad > 0; --pad)
        out[length++] = '0';
    while (count > 0)
        out[length++] = digits[--count];
    out[length] = '\0';
    return length;
}

class RegisterFields {
  public:
    // Starts an empty register in the slot: the whole slot is cleared, reserved word included.
    // A field cut to its width is told to `warnings` when there is one.
    explicit RegisterFields(RegisterSlot& slot, EncodingWarnings* warnings = nullptr)
        : text_(slot.text), warnings_(warnings) {
        std::memset(&slot, 0, sizeof slot);
    }

    int Length() const { return length_; }

    // Appends the first `width` characters of `chars` (fewer when `chars` is shorter).
    void Chars(const char* chars, int width) {
        for (int i = 0; i < width && chars[i] != '\0' && length_ < kRoom; ++i) {
            text_[length_++] = chars[i];
        }
    }
    void Repeat(char c, int count) {
        for (int i = 0; i < count && length_ < kRoom; ++i)
            text_[length_++] = c;
    }
    // The first `width` bytes of a host text; the positions past its end are spaces. A
    // missing text counts as empty.
    void Text(const char* text, int width, const char* field = nullptr) {
        int i = 0;
        if (text) {
            for (; i < width && text[i] != '\0' && length_ < kRoom; ++i)
                text_[length_++] = text[i];
            if (warnings_ && i == width && text[i] != '\0')
                warnings_->Add(field, std::string(text, strnlen(text, kLongestWarnedText)),
                               std::string(text, size_t(width)));
        }
        Repeat(' ', width - i);
    }
    // The six characters of the date field of a date text (FormatDateField); a text that is
    // no date goes out as another date or 000000, and is told.
    void Date(const char* text, const char* field) {
        char date[kDateFieldSize];
        FormatDateField(text, date);
        Chars(date, kDateFieldWidth);
        if (warnings_ && !IsDateText(text))
            warnings_->Add(field, std::string(text, strnlen(text, kLongestWarnedText)),
                           std::string(date, size_t(kDateFieldWidth)));
    }
    // A number printed "%0<minWidth>d" (or u), of which the first `width` characters enter.
    void Number(int64_t value, int minWidth, int width) {
        char printed[kNumberTextSize];
        FormatZeroPadded(printed, value, minWidth);
        Chars(printed, width);
    }
    void Number(int64_t value, int width) { Number(value, width, width); }
    // The same, telling a number that has more characters than its field.
    void Number(int64_t value, int width, const char* field) {
        char printed[kNumberTextSize];
        int length = FormatZeroPadded(printed, value, width);
        Chars(printed, width);
        if (warnings_ && length > width)
            warnings_->Add(field, std::string(printed, size_t(length)),
                           std::string(printed, size_t(width)));
    }

  private:
    // The last slot character stays NUL: no register is longer than 128 characters.
    static constexpr int kRoom = kRegisterTextSize - 1;
    // A cut text is quoted in a warning up to this many bytes.
    static constexpr size_t kLongestWarnedText = 256;
    char* text_;
    EncodingWarnings* warnings_;
    int length_ = 0;
};

} // namespace encoding

/*
 * Judges item records by building the register each would be sent as and reporting values that do
 * not fit it. For every record a RecordCheck is bound to a fresh register and its methods are
 * called field by field, adding a finding only where something is wrong. The text shown as sent is
 * mostly read back from the register, not computed again. One DuplicateCodes object lasts for the
 * whole array, since it compares records with each other.
 */
#include "check/item_checks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "encoding/extended_item_register.h"
#include "encoding/item_register.h"
#include "encoding/number_text.h"
#include "encoding/register_layout.h"

namespace check {
namespace {

using encoding::IsDigits;
using encoding::RegisterLayout;

bool IsUtf8Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of a UTF-8 sequence of two or more bytes starting at text[at], 0 when there is none.
size_t Utf8SequenceAt(const unsigned char* text, size_t length, size_t at) {
    // Leads 0xC0 and 0xC1 are left out because no valid UTF-8 uses them, and nothing above 0xF4
    // starts a character.
    unsigned char lead = text[at];
    size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
    // A sequence that would run past the end is no sequence, so the loop below never reads beyond
    // length.
    if (need == 0 || at + need > length) return 0;
    for (size_t k = 1; k < need; ++k)
        if (!IsUtf8Continuation(text[at + k])) return 0;
    return need;
}

bool IsDoubleByteLead(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

bool IsTrail(unsigned char c, unsigned codePage) {
    // Code page 950 has a gap from 0x7F to 0xA0 among its second bytes. The wider range below
    // serves 936, the only other code page CodePageFault asks about.
    if (codePage == 950) return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE);
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// Whether the first `cut` bytes end inside a double-byte character of a text that is sound.
bool CutSplitsPair(const char* text, size_t cut) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // The walk has to begin at the start of the text: a second byte can have the value of a lead
    // byte, so looking only at the bytes around the cut could mislead.
    size_t at = 0;
    while (at < cut) {
        if (IsDoubleByteLead(bytes[at]) && bytes[at + 1] != 0) {
            // With 19 single bytes before a pair and a cut at 20, the lead stands at 19 and its
            // second byte at 20, so the cut falls between them.
            if (at + 1 == cut) return true;
            at += 2;
        } else {
            at += 1;
        }
    }
    return false;
}

// The width is a minimum, so a number that is too large comes out longer: 7 in width 3 gives
// "007", 1234 gives "1234". The callers detect overflow by that extra length. A minus sign counts
// as one of the characters.
std::string Printed(int64_t value, int minWidth) {
    char out[32];
    std::snprintf(out, sizeof out, "%0*lld", minWidth, static_cast<long long>(value));
    return out;
}

// The digits of an amount field read back as the amount the scale shows ("12345.67").
std::string AmountText(const std::string& digits, int factor) {
    // std::stod throws on text that does not start with a number, so whatever is not plain digits
    // is shown unchanged.
    if (!IsDigits(digits)) return digits;
    char text[40];
    // With factor 100, "1234567" becomes "12345.67"; with 1000, "01234" becomes "1.234".
    std::snprintf(text, sizeof text, "%.*f", factor == 100 ? 2 : 3,
                  std::stod(digits) / (factor == 100 ? 100.0 : 1000.0));
    return text;
}

// The checks of one record, against the register that the builder made of it.
class RecordCheck {
  public:
    // Keeps references to the register and the findings, so it is made anew for each record and
    // must not outlive either.
    RecordCheck(Findings& findings, const RegisterLayout& layout, const RegisterSlot& slot,
                int64_t item, int64_t line, uint32_t code)
        : findings_(findings), layout_(layout), slot_(slot), item_(item), line_(line), code_(code) {
    }

    // The characters a field of the layout gets in the register.
    std::string Sent(const char* field) const {
        const encoding::RegisterField* f = encoding::FindField(layout_, field);
        if (!f) return "";
        // The width bounds the read, as a field is followed directly by the rest of the register;
        // a NUL inside the field ends it sooner. A name the layout does not know gives an empty
        // text.
        return std::string(slot_.text + f->position, strnlen(slot_.text + f->position, f->width));
    }

    void Add(Severity severity, const char* field, std::string value, std::string sent,
             std::string message) {
        // Stamps every finding with the item, line and code of this record, so that the checks
        // pass only what concerns their field.
        Finding f;
        f.severity = severity;
        f.item = item_;
        f.line = line_;
        f.hasCode = true;
        f.code = code_;
        f.field = field;
        f.value = std::move(value);
        f.sent = std::move(sent);
        f.message = std::move(message);
        findings_.Add(std::move(f));
    }

    // A signed number in a field of `width` digits, printed "%0<width>d".
    void Number(const char* field, int64_t value, int width, Severity severity) {
        std::string printed = Printed(value, width);
        std::string sent = Sent(field);
        // Tested before the length, because the minus sign would otherwise count as a digit too
        // many.
        if (value < 0) {
            Add(severity, field, std::to_string(value), sent,
                std::string(field) + " " + std::to_string(value) +
                    " is negative and the field has no sign: the scale receives " + sent);
        } else if (int(printed.size()) > width) {
            Add(severity, field, std::to_string(value), sent,
                std::string(field) + " " + std::to_string(value) + " has more than " +
                    std::to_string(width) + " digits: only " + sent + " is sent");
        }
    }

    void ItemCode(uint32_t code) {
        std::string sent = Sent("itemCode");
        // The code is unsigned, so a negative one arrives as a huge number: 4294967295 is shown as
        // -1. Without this test first it would be reported as having too many digits.
        if (int32_t(code) < 0) {
            Add(Severity::Error, "itemCode", std::to_string(int32_t(code)), sent,
                "item code " + std::to_string(int32_t(code)) +
                    " is negative: it goes out as item " + sent);
        } else if (code > 999999) {
            Add(Severity::Error, "itemCode", std::to_string(code), sent,
                "item code " + std::to_string(code) + " has more than 6 digits: it goes out as " +
                    sent + " and overwrites that item on the scale");
        }
    }

    // An amount in hundredths (factor 100) or thousandths (1000) in `width` digits.
    void Amount(const char* field, double amount, int factor, int width) {
        std::string sent = Sent(field);
        char given[64];
        // Seventeen significant digits are enough to tell any two doubles apart, so the finding
        // shows exactly what was given.
        std::snprintf(given, sizeof given, "%.17g", amount);
        std::string as = AmountText(sent, factor);
        // The order of the tests matters. Comparisons with NaN are false, so it would slip past
        // the range test, and an infinity would be taken for a merely large amount. Both are dealt
        // with before any rounding.
        if (std::isnan(amount)) {
            Add(Severity::Error, field, given, sent,
                std::string(field) + " is not a number: it goes out as " + as);
        } else if (std::isinf(amount)) {
            Add(Severity::Error, field, given, sent,
                std::string(field) + " is infinite: it goes out as " + as);
        } else if (std::fabs(amount * factor) >= 2147483647.0) {
            // The limit applies to the scaled amount: with factor 100 it is reached at
            // 21474836.47, with 1000 at 2147483.647.
            Add(Severity::Error, field, given, sent,
                std::string(field) + " " + given + " is beyond what the register can carry: " +
                    "it is clamped and goes out as " + as);
        } else if (RoundAmount(amount, factor) < 0) {
            // The sign is judged on the rounded amount, since that is what the register is meant
            // to hold.
            Add(Severity::Error, field, given, sent,
                std::string(field) + " " + given +
                    " is negative and the field has no sign: the scale receives " + sent);
        } else if (int(Printed(RoundAmount(amount, factor), width).size()) > width) {
            // Seven digits in hundredths reach 99999.99: 100000 becomes 10000000, which is eight
            // digits. Five digits in thousandths reach 99.999.
            Add(Severity::Error, field, given, sent,
                std::string(field) + " " + given + " has more than " + std::to_string(width) +
                    " digits: it goes out as " + as);
        }
    }

    void Date(const char* field, const char* text) {
        if (IsDateText(text)) return;
        Add(Severity::Error, field, text, Sent(field),
            std::string(field) + " is not a date (day/month/year): it goes out as " + Sent(field));
    }

    // A text of which the first `width` bytes are sent.
    void Text(const char* field, const char* text, int width, unsigned codePage) {
        // A null text is taken as absent and gives no finding.
        if (!text) return;
        size_t length = std::strlen(text);
        // Looked for before the cut, because CutSplitsPair expects sound text. A text with such a
        // fault can still get the finding about its length below.
        std::string fault = CodePageFault(text, length, codePage);
        if (!fault.empty()) {
            Add(Severity::Warning, field, text, Sent(field), std::string(field) + ": " + fault);
        } else if ((codePage == 936 || codePage == 950) && length > size_t(width) &&
                   CutSplitsPair(text, size_t(width))) {
            Add(Severity::Warning, field, text, Sent(field),
                std::string(field) + " is cut to " + std::to_string(width) +
                    " bytes in the middle of a double-byte character");
            // This finding already says that the text is cut, so the one about the length would
            // repeat it.
            return;
        }
        if (length > size_t(width)) {
            Add(Severity::Warning, field, text, Sent(field),
                std::string(field) + " has " + std::to_string(length) + " bytes: only the first " +
                    std::to_string(width) + " are sent");
        }
    }

  private:
    Findings& findings_;
    const RegisterLayout& layout_;
    const RegisterSlot& slot_;
    int64_t item_;
    int64_t line_;
    uint32_t code_;
};

// Gives -1, the mark for no line, when the records did not come from a file or the list is shorter
// than the records.
int64_t LineOf(const std::vector<int64_t>* lines, int32_t i) {
    return lines && size_t(i) < lines->size() ? (*lines)[size_t(i)] : -1;
}

// Item codes as the scale keys them: the six characters of the item register.
class DuplicateCodes {
  public:
    void See(RecordCheck& check, int32_t item, const std::vector<int64_t>* lines) {
        // Compares what is sent, not the codes themselves: two different codes that give the same
        // six characters meet on the scale, and are reported here.
        std::string sent = check.Sent("itemCode");
        auto found = first_.find(sent);
        if (found == first_.end()) {
            // The first item keeps the entry, so a third record with the same code is also
            // reported against the first, not the second.
            first_.emplace(sent, item);
            return;
        }
        // This is the line of the earlier item. The finding itself carries the later one, through
        // the check passed in.
        int64_t line = LineOf(lines, found->second);
        check.Add(Severity::Error, "itemCode", sent, sent,
                  "item " + sent + " is also item " + std::to_string(found->second) +
                      (line >= 0 ? " (line " + std::to_string(line) + ")" : "") +
                      ": the later overwrites the earlier on the scale");
    }

  private:
    std::map<std::string, int32_t> first_;
};

} // namespace

// Returns a description of the first fault, or an empty string when there is none. For 936 and 950
// it walks the text character by character; for any other code page it looks for UTF-8 sequences,
// and for 1252 also for bytes without a character. Offsets in the message count from 0.
std::string CodePageFault(const char* text, size_t length, unsigned codePage) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    char where[160];
    if (codePage == 936 || codePage == 950) {
        for (size_t at = 0; at < length; ++at) {
            // Neither value counts as a lead byte, so without this test they would pass as single
            // characters. In code page 936 the byte 0x80 is let through.
            if (bytes[at] == 0xFF || (codePage == 950 && bytes[at] == 0x80)) {
                std::snprintf(where, sizeof where,
                              "byte 0x%02X at %zu is no character of code page %u", bytes[at], at,
                              codePage);
                return where;
            }
            if (!IsDoubleByteLead(bytes[at])) continue;
            // The length is tested first, so a lead byte at the very end is reported without
            // reading past the text.
            if (at + 1 >= length || !IsTrail(bytes[at + 1], codePage)) {
                std::snprintf(where, sizeof where,
                              "byte 0x%02X at %zu starts a double-byte character of code page %u "
                              "that has no valid second byte",
                              bytes[at], at, codePage);
                return where;
            }
            // Skips the second byte, and the loop then moves on to the next character. Otherwise
            // that byte could be taken for a lead itself.
            ++at;
        }
        return "";
    }
    for (size_t at = 0; at < length; ++at) {
        // The bytes 0xC3 0xA9, one character in UTF-8, are reported as two bytes that would each
        // be shown separately.
        if (size_t n = Utf8SequenceAt(bytes, length, at)) {
            std::snprintf(where, sizeof where,
                          "bytes at %zu are UTF-8: code page %u shows each of the %zu bytes as a "
                          "character of its own",
                          at, codePage, n);
            return where;
        }
        unsigned char c = bytes[at];
        // These five values have no character assigned in code page 1252.
        if (codePage == 1252 && (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)) {
            std::snprintf(where, sizeof where,
                          "byte 0x%02X at %zu is no character of code page 1252", c, at);
            return where;
        }
    }
    return "";
}

void CheckItemRecords(const ItemRecord* items, int32_t count, unsigned codePage, Findings& findings,
                      const std::vector<int64_t>* lines) {
    if (!items || count < 1) return;
    DuplicateCodes duplicates;
    for (int32_t i = 0; i < count; ++i) {
        const ItemRecord& r = items[i];
        // The register must be built before the check is used, because Sent reads from it. The
        // check is declared after the slot it refers to, and both last for one record.
        RegisterSlot slot;
        BuildItemRegister(slot, r);
        RecordCheck check(findings, encoding::ItemRegisterLayout(), slot, i, LineOf(lines, i),
                          r.itemCode);
        check.ItemCode(r.itemCode);
        // The widths passed here and below have to agree with the fields of the register layout:
        // the layout decides what Sent shows, but these numbers decide whether a value is
        // reported.
        check.Number("subCode", r.subCode, 3, Severity::Warning);
        check.Amount("amount", r.amount, 100, 7);
        check.Text("description", r.description, 20, codePage);
        check.Number("singleDigit", r.singleDigit, 1, Severity::Warning);
        check.Number("fourDigits", r.fourDigits, 4, Severity::Warning);
        check.Date("dateText", r.dateText);
        check.Number("closingDigit", r.closingDigit, 1, Severity::Warning);
        // Needs the finished register, since it compares the item code as sent.
        duplicates.See(check, i, lines);
    }
}

void CheckExtendedItemRecords(const ExtendedItemRecord* items, int32_t count, unsigned codePage,
                              Findings& findings, const std::vector<int64_t>* lines) {
    if (!items || count < 1) return;
    DuplicateCodes duplicates;
    for (int32_t i = 0; i < count; ++i) {
        const ExtendedItemRecord& r = items[i];
        RegisterSlot slot;
        BuildExtendedItemRegister(slot, r);
        RecordCheck check(findings, encoding::ExtendedItemRegisterLayout(), slot, i,
                          LineOf(lines, i), r.itemCode);
        check.ItemCode(r.itemCode);
        check.Number("subCode", r.subCode, 3, Severity::Warning);
        check.Amount("amount", r.amount, 100, 7);
        check.Text("description", r.description, 20, codePage);
        check.Text("description2", r.description2, 20, codePage);
        check.Number("singleDigit", r.singleDigit, 1, Severity::Warning);
        check.Number("fourDigits", r.fourDigits, 4, Severity::Warning);
        check.Number("twoDigitsA", r.twoDigitsA, 2, Severity::Warning);
        check.Number("twoDigitsB", r.twoDigitsB, 2, Severity::Warning);
        check.Number("twoDigitsC", r.twoDigitsC, 2, Severity::Warning);
        check.Amount("secondAmount", r.secondAmount, 100, 7);
        check.Date("dateText", r.dateText);
        check.Date("secondDateText", r.secondDateText);
        // This amount differs from the other two: thousandths in five digits, so at most 99.999.
        check.Amount("thirdAmount", r.thirdAmount, 1000, 5);
        check.Text("shortText", r.shortText, 13, codePage);
        check.Number("twoDigitsD", r.twoDigitsD, 2, Severity::Warning);
        check.Number("twoDigitsE", r.twoDigitsE, 2, Severity::Warning);
        check.Number("closingDigit", r.closingDigit, 1, Severity::Warning);

        // The long text: its length, its bytes, and whether its registers name this item.
        const char* text = r.longText;
        // A null or empty long text skips the whole block, and no text registers are built for it.
        size_t length = text ? std::strlen(text) : 0;
        if (length > 0) {
            std::string fault = CodePageFault(text, length, codePage);
            // The finding quotes no more than the first 60 bytes, as the text may run to
            // thousands.
            if (!fault.empty())
                check.Add(Severity::Warning, "longText",
                          std::string(text, length > 60 ? 60 : length), "", "longText: " + fault);
            if (length > size_t(kLongTextLimit))
                check.Add(Severity::Warning, "longText", std::to_string(length) + " bytes",
                          std::to_string(kLongTextLimit) + " bytes",
                          "longText has " + std::to_string(length) + " bytes: only the first " +
                              std::to_string(kLongTextLimit) +
                              " are sent, and the scale gets no closing ESC after them unless "
                              "the last of them is one");
            RegisterSlot pieces[kMaxTextRegisters];
            // Builds the text registers only to inspect their headers. The loop reads just the
            // pieces reported as built.
            int built = BuildTextRegisters(pieces, kMaxTextRegisters, text, r.itemCode);
            std::string itemSent = check.Sent("itemCode");
            for (int k = 0; k < built; ++k) {
                std::string header(pieces[k].text, 12);
                char piece[16];
                std::snprintf(piece, sizeof piece, "%02d", k + 1);
                // The header carries the item code in characters 4 to 9 and the piece number in 10
                // and 11, counted from 0. For the first piece of item 123456 these must be
                // "123456" and "01". The code is compared with what the item register holds,
                // because text and item have to agree there.
                if (header.compare(4, 6, itemSent) != 0 || header.compare(10, 2, piece) != 0) {
                    check.Add(Severity::Error, "longText", std::to_string(r.itemCode), header,
                              "the text registers are headed " + header + ", which is not piece " +
                                  piece + " of item " + itemSent +
                                  ": the long text belongs to no item on the scale");
                    // One wrong header already means the text is lost to its item, so the
                    // remaining pieces would only repeat the finding.
                    break;
                }
            }
        }
        duplicates.See(check, i, lines);
    }
}

} // namespace check

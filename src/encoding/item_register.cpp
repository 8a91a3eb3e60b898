/*
 * Turns an item record into the fixed-width text of its register, and supplies amount rounding and
 * date handling. BuildItemRegister appends the fields to one slot in order, passing the amount
 * through RoundAmount first. Dates have two independent sides: FormatDateField writes a result for
 * whatever text it gets, falling back to zeros, while IsDateText only judges whether the text is a
 * real calendar date or stands for none. No function keeps state between calls.
 */
#include "encoding/item_register.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "encoding/number_text.h"
#include "encoding/register_fields.h"

using encoding::FormatZeroPadded;
using encoding::IsDigits;
using encoding::kNumberTextSize;
using encoding::ReadInteger;

int32_t RoundAmount(double amount, int factor) {
    double value = amount * factor;
    if (std::isnan(value)) return 0;
    double magnitude = std::fabs(value);
    // Rounding the magnitude keeps a negative amount from being pushed a whole unit down by
    // the tiny error of its product (-1.10 x 100 is -110.00000000000001).
    double rounded =
        magnitude - std::trunc(magnitude) > 0.5 ? std::ceil(magnitude) : std::floor(magnitude);
    // The limits are tested before the casts because converting a double outside the int32_t range
    // is undefined; infinities are clamped here too.
    if (value < 0) {
        return rounded >= 2147483648.0 ? INT32_MIN : int32_t(-rounded);
    }
    return rounded >= 2147483647.0 ? INT32_MAX : int32_t(rounded);
}

namespace {

int DaysInMonth(int month, int year) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ValidDayMonthYear(int day, int month, int year) {
    // The month is tested first, since DaysInMonth indexes its table with month - 1 and relies on
    // 1 to 12.
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(month, year);
}

} // namespace

void FormatDateField(const char* text, char* out) {
    if (!text) text = "";
    // Separators are looked for only in the first 24 characters.
    char work[25] = {};
    // The copy stops one byte short of the zeroed array, so a text of 24 or more characters still
    // ends in a NUL.
    std::strncpy(work, text, sizeof work - 1);

    char separator = '/';
    char* first = std::strchr(work, separator);
    if (!first) {
        separator = '.';
        first = std::strchr(work, separator);
    }
    if (!first) {
        // A plain number, read from the whole text.
        int32_t number = ReadInteger(text);
        char printed[kNumberTextSize];
        FormatZeroPadded(printed, number, 6);
        std::snprintf(out, kDateFieldSize, "%s", number != 0 ? printed : "000000");
        return;
    }

    // The day is written in full, the month and the year in their first two characters.
    char day[kNumberTextSize];
    *first = '\0';
    FormatZeroPadded(day, ReadInteger(work), 2);
    char* rest = first + 1;
    char* second = std::strchr(rest, separator);
    if (!second) {
        std::snprintf(out, kDateFieldSize, "000000");
        return;
    }
    *second = '\0';
    char month[kNumberTextSize];
    FormatZeroPadded(month, ReadInteger(rest), 2);
    // The year is read from the last two characters of what follows.
    const char* year = second + 1;
    size_t yearLength = std::strlen(year);
    if (yearLength > 2) year += yearLength - 2;
    char yearText[kNumberTextSize];
    FormatZeroPadded(yearText, ReadInteger(year), 2);
    // The day is not cut here: 125/12/2024 gives 1251224, of which a register keeps 125122.
    std::snprintf(out, kDateFieldSize, "%s%.2s%.2s", day, month, yearText);
}

bool IsDateText(const char* text) {
    if (!text || !*text) return true;
    std::string t(text);
    char separator = t.find('/') != std::string::npos   ? '/'
                     : t.find('.') != std::string::npos ? '.'
                                                        : '\0';
    if (!separator) {
        if (t.find_first_not_of('0') == std::string::npos) return true; // no date
        if (t.size() != 6 || !IsDigits(t)) return false;
        // Two-digit years count as 20yy, which decides leap days: 290224 passes, 290223 fails.
        return ValidDayMonthYear(std::stoi(t.substr(0, 2)), std::stoi(t.substr(2, 2)),
                                 2000 + std::stoi(t.substr(4, 2)));
    }
    size_t first = t.find(separator);
    size_t second = t.find(separator, first + 1);
    if (second == std::string::npos || t.find(separator, second + 1) != std::string::npos)
        return false;
    std::string day = t.substr(0, first);
    std::string month = t.substr(first + 1, second - first - 1);
    std::string year = t.substr(second + 1);
    if (!IsDigits(day) || !IsDigits(month) || !IsDigits(year)) return false;
    // Bounding the lengths before std::stoi keeps the values from overflowing. A four-digit year
    // is taken as it stands, so 29/02/1900 fails while 29/02/00 means 2000 and passes.
    if (day.size() > 2 || month.size() > 2 || (year.size() != 2 && year.size() != 4)) return false;
    int y = std::stoi(year);
    return ValidDayMonthYear(std::stoi(day), std::stoi(month), year.size() == 2 ? 2000 + y : y);
}

// The order of the calls is the layout: the widths add up to 128 characters, and changing one
// shifts every later field. The amount goes in as hundredths, so 12.34 becomes 1234 and seven
// digits hold at most 99999.99.
void BuildItemRegister(RegisterSlot& slot, const ItemRecord& item, EncodingWarnings* warnings) {
    encoding::RegisterFields fields(slot, warnings);
    fields.Chars("AGM", 3);
    fields.Number(item.itemCode, 6, "itemCode");
    fields.Number(item.subCode, 3, "subCode");
    fields.Number(RoundAmount(item.amount, 100), 7, "amount");
    fields.Text(item.description, 20, "description");
    fields.Repeat(' ', 20);
    fields.Number(item.singleDigit, 1, "singleDigit");
    fields.Number(item.fourDigits, 4, "fourDigits");
    fields.Repeat('0', 13);
    fields.Date(item.dateText, "dateText");
    fields.Repeat('0', 29);
    fields.Number(item.closingDigit, 1, "closingDigit");
    fields.Repeat('0', 15);
}

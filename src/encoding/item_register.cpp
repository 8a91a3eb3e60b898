#include "encoding/item_register.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "encoding/number_text.h"
#include "encoding/register_fields.h"

using encoding::FormatZeroPadded;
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
    if (value < 0) {
        return rounded >= 2147483648.0 ? INT32_MIN : int32_t(-rounded);
    }
    return rounded >= 2147483647.0 ? INT32_MAX : int32_t(rounded);
}

void FormatDateField(const char* text, char* out) {
    if (!text) text = "";
    // Separators are looked for only in the first 24 characters.
    char work[25] = {};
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
    std::snprintf(out, kDateFieldSize, "%s%.2s%.2s", day, month, yearText);
}

void BuildItemRegister(RegisterSlot& slot, const ItemRecord& item, EncodingWarnings* warnings) {
    encoding::RegisterFields fields(slot, warnings);
    char date[kDateFieldSize];
    FormatDateField(item.dateText, date);

    fields.Chars("AGM", 3);
    fields.Number(item.itemCode, 6, "itemCode");
    fields.Number(item.subCode, 3, "subCode");
    fields.Number(RoundAmount(item.amount, 100), 7, "amount");
    fields.Text(item.description, 20, "description");
    fields.Repeat(' ', 20);
    fields.Number(item.singleDigit, 1, "singleDigit");
    fields.Number(item.fourDigits, 4, "fourDigits");
    fields.Repeat('0', 13);
    fields.Chars(date, kDateFieldWidth);
    fields.Repeat('0', 29);
    fields.Number(item.closingDigit, 1, "closingDigit");
    fields.Repeat('0', 15);
}

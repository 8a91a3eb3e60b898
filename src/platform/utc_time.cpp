/*
 * Converts between UTC calendar fields and seconds since 1970 by way of a day number. Both
 * directions count years from 1 March in 400-year eras, which puts the leap day last in its year.
 * Formatting clamps the count, splits it into days and seconds of the day, then writes fixed-width
 * digits in place.
 */
#include "platform/utc_time.h"

#include "platform/platform.h"

namespace platform {

namespace {

constexpr int64_t kLastSecond = 253402300799ll; // 9999-12-31T23:59:59Z

// Days since 1970-01-01 of a date (eras of 400 years).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // January and February belong to the year before: 2024-02-29 becomes day 365 of year 2023.
    year -= month <= 2;
    // Rounds down for negative years too, keeping yearOfEra within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
    return era * 146097 + int64_t(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int* year, int* month, int* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    // Leap days come out before the division: the era's last day, 146096, gives 145999 / 365 =
    // 399, not 400.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    *day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = int(int64_t(yearOfEra) + era * 400 + (*month <= 2));
}

// Fills from the right with leading zeros; digits beyond n are dropped and no terminator is
// written.
void WriteDigits(char* out, unsigned value, int n) {
    for (int i = n; i > 0; --i) {
        out[i - 1] = char('0' + value % 10);
        value /= 10;
    }
}

} // namespace

int64_t UtcSecondsOf(int year, int month, int day, int hour, int minute, int second) {
    return DaysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
           second;
}

int64_t UtcSecondsNow() {
    const DateTime now = UtcNow();
    return UtcSecondsOf(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

int DaysInMonth(int year, int month) {
    static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // 1900 has no leap day, 2000 has one.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

void FormatUtcSeconds(int64_t seconds, char* out) {
    // The clamp keeps the remainder non-negative and the year within four digits.
    if (seconds < 0) seconds = 0;
    if (seconds > kLastSecond) seconds = kLastSecond;
    int year, month, day;
    CivilFromDays(seconds / 86400, &year, &month, &day);
    const unsigned inDay = unsigned(seconds % 86400);
    WriteDigits(out, unsigned(year), 4);
    out[4] = '-';
    WriteDigits(out + 5, unsigned(month), 2);
    out[7] = '-';
    WriteDigits(out + 8, unsigned(day), 2);
    out[10] = 'T';
    WriteDigits(out + 11, inDay / 3600, 2);
    out[13] = ':';
    WriteDigits(out + 14, inDay / 60 % 60, 2);
    out[16] = ':';
    WriteDigits(out + 17, inDay % 60, 2);
    out[19] = 'Z';
    out[20] = '\0';
}

void FormatUtcMilliseconds(int64_t milliseconds, char* out) {
    if (milliseconds < 0) milliseconds = 0;
    FormatUtcSeconds(milliseconds / 1000, out);
    // Overwrites the 'Z' and terminator just written.
    out[19] = '.';
    WriteDigits(out + 20, unsigned(milliseconds % 1000), 3);
    out[23] = 'Z';
    out[24] = '\0';
}

} // namespace platform

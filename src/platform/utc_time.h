// Calendar time in UTC without the C library's time zone tables: the one conversion between
// seconds since 1970 and the "2024-05-01T12:00:00Z" texts that the ledgers and the job reports
// write. Pure arithmetic, the same on every system and build.
#pragma once

#include <cstdint>

namespace platform {

// Seconds since 1970-01-01T00:00:00Z of a date and time of the proleptic Gregorian calendar.
int64_t UtcSecondsOf(int year, int month, int day, int hour, int minute, int second);
// The system's clock now, in seconds since 1970.
int64_t UtcSecondsNow();
// 28 to 31: the days of `month` (1 to 12) in `year`.
int DaysInMonth(int year, int month);

constexpr int kUtcTextLength = 20; // "2024-05-01T12:00:00Z"
// "2024-05-01T12:00:00Z" of `seconds` (from 0, year 1970, to year 9999); `out` needs
// kUtcTextLength + 1 bytes and gets a terminator.
void FormatUtcSeconds(int64_t seconds, char* out);
// "2024-05-01T12:00:00.345Z" of milliseconds since 1970; `out` needs 25 bytes.
void FormatUtcMilliseconds(int64_t milliseconds, char* out);

} // namespace platform

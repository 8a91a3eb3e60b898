// The "AGM" item register of ItemsSend and DataSend, and the amount and date fields that the
// extended item registers share.
#pragma once

#include <cstdint>

#include "encoding/encoding_warnings.h"
#include "encoding/register_slot.h"
#include "kestrolan.h"

constexpr int kItemRegisterLength = 128; // "AGM" register
constexpr int kDateFieldSize = 41;       // room FormatDateField needs in its output
constexpr int kDateFieldWidth = 6;       // characters of the field a register keeps

// An amount in hundredths (factor 100) or thousandths (factor 1000). A fraction above .5
// rounds up, anything else down, so exactly .5 rounds down and 12.345 gives 1234. A negative
// amount rounds as its positive twin and keeps its sign (-1.10 gives -110, not -111).
// Values outside the 32-bit range are clamped to it; NaN gives 0.
int32_t RoundAmount(double amount, int factor);

// Writes the six-digit date field of a day/month/year text ("/" or "." between the parts)
// into out, which needs kDateFieldSize bytes; registers keep its first six characters.
// "25/12/2024" gives 251224, "12/2024" and "ABC" give 000000, "311224" gives 311224.
// A missing text gives 000000.
void FormatDateField(const char* text, char* out);

// Whether a date text is a date (day, month and year with "/" or "." between them, or six
// digits ddmmyy) or empty; false for anything that would go out as another date or 000000.
bool IsDateText(const char* text);

// Fills one slot with the "AGM" register of one item (128 characters and a NUL).
// Values cut to their fields are told to `warnings` when it is given.
void BuildItemRegister(RegisterSlot& slot, const ItemRecord& item,
                       EncodingWarnings* warnings = nullptr);

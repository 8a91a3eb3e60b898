#include "encoding/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace encoding {

namespace {

// White space as the C locale's isspace sees it; the host's locale must not change parsing.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool IsDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

int32_t ReadInteger(const char* text) {
    if (!text) return 0;
    while (IsBlank(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Accumulate the magnitude, stopping once it is past any 32-bit value.
    const int64_t limit = int64_t(INT32_MAX) + 1;
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (magnitude < limit) magnitude = magnitude * 10 + (*text - '0');
    }
    if (magnitude > limit) magnitude = limit;
    if (negative) return int32_t(-magnitude);
    return magnitude >= limit ? INT32_MAX : int32_t(magnitude);
}

double ReadDecimal(const char* text) {
    if (!text) return 0.0;
    while (IsBlank(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // from_chars would take a second sign ("--5"); a number starts with a digit or a point.
    if (*text == '-' || *text == '+') return 0.0;
    const char* end = text + std::strlen(text);
    double value = 0.0;
    std::from_chars_result result = std::from_chars(text, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: what strtod gives (infinity or zero).
        value = std::strtod(text, nullptr);
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

} // namespace encoding

// Numbers as the items files and the date field write them.
#pragma once

#include <cstdint>
#include <string>

namespace encoding {

// A signed decimal integer after optional white space, up to the first other character, as
// atoi reads it; no digits give 0. Values beyond the 32-bit range are clamped to it, so any
// length of digits is safe.
int32_t ReadInteger(const char* text);

// A decimal fraction with "." as the decimal point whatever the process's locale, after
// optional white space and sign; no number gives 0.0.
double ReadDecimal(const char* text);

// Whether a text is one or more of the digits 0 to 9 and nothing else.
bool IsDigits(const std::string& text);

} // namespace encoding

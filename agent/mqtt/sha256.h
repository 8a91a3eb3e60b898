// SHA-256 of a text, as head office names an items file's content: 64 lower-case hex digits.
// Our own, so that both builds (and the command's check before publishing) compute it alike
// without a cryptographic library.
#pragma once

#include <string>

namespace chain {

std::string Sha256Hex(const std::string& data);

} // namespace chain

// The agent's token: made at the first start into a file that only its owner can read, and
// asked of every request that changes anything.
#pragma once

#include <string>

namespace serve {

// Reads the token from `path`, or makes a new one there (64 hex digits from the system's
// random source) when there is no file. False with a message when the file cannot be made or
// read, holds no token, or may be read by others (service/private_file.h).
bool LoadOrMakeToken(const std::string& path, std::string* token, std::string* error);

// Compares in a time that depends only on the length of `expected`, never on where the texts
// differ. An empty `expected` matches nothing.
bool SameToken(const std::string& given, const std::string& expected);

} // namespace serve

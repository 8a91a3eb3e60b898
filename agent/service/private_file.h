// Files that hold a secret of the agent (its token, the chain's password): made readable by the
// account that runs the agent alone (on Windows also by SYSTEM and the administrators, through
// the file's own access list, never inherited from its folder), and refused when others may
// read them.
#pragma once

#include <string>

namespace serve {

// Makes `path` (which must not exist yet) with `content`, private from the first byte: there is
// no moment when others may read it. False with a message when it cannot be made.
bool MakePrivateFile(const std::string& path, const std::string& content, std::string* error);

// True when only the allowed accounts may read `path` (POSIX: no group or other bits;
// Windows: it belongs to the account that runs the agent, SYSTEM or the administrators, has an
// access list, and every allowing entry of it that grants reading names one of them). Else
// false with a message that says how to mend it.
bool IsPrivateFile(const std::string& path, std::string* error);

} // namespace serve

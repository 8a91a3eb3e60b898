#include "config/ledger_folder.h"

#include <vector>

#include "config/configured_files.h"
#include "platform/platform.h"

namespace {
// Far beyond any path a system takes: a value this long is refused whole all the same.
constexpr unsigned kLongestValueRead = 1u << 16;
} // namespace

std::string ConfiguredLedgerFolder(const char* iniPath) {
    // The profile reader cuts a value to its buffer and says so only by filling it: read again
    // with room to spare until the value is whole.
    std::vector<char> value(kConfiguredPathLimit + 2);
    for (;;) {
        const unsigned size = static_cast<unsigned>(value.size());
        const unsigned length =
            platform::ProfileString("config", kLedgerFolderKey, "", value.data(), size, iniPath);
        if (length + 1 < size || size >= kLongestValueRead)
            return std::string(value.data(), length);
        value.resize(value.size() * 2);
    }
}

std::string LedgerFolderProblem(const std::string& folder, const std::string& iniPath) {
    const std::string problem = PathProblem(folder);
    if (problem.empty()) return "";
    return std::string("[config] ") + kLedgerFolderKey + " of " + iniPath + ": " + problem +
           "; no ledger is read or written in it, nor in a shorter folder cut from it";
}

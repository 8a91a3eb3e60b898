// The file of a scale's ledger: its text format (docs/ledger.md), reading it whole or as it
// streams past, writing it atomically, and where the files go. One reader serves the load and
// the save, so both take and refuse the same files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/ledger_folder.h"
#include "kestrolan.h"
#include "sync/ledger.h"

namespace ledger {

// Changes with the lines or the hash; a file of another version is read as empty.
constexpr int kLedgerFormatVersion = 1;

enum class LoadStatus {
    Loaded,   // the file was read
    Missing,  // there was no file: a scale that has not been synced (no message)
    Damaged,  // the file could not be read or is not a whole ledger: see the message
    Unusable, // the path cannot be a ledger (a folder, or it cannot be locked): nothing sent
              // to this scale could be recorded, see the message
};

// Replaces the ledger's content with the file's. A damaged file (cut short, a line that is not
// an entry, a repeated key, another format version, a count or check sum that does not match)
// leaves the ledger empty and explains why in `message`, which names the path: an empty
// ledger only means that the scale is sent everything again. A path that is a folder is
// Unusable. The file is read as it streams past, never whole in memory.
LoadStatus LoadLedger(const char* path, Ledger* ledger, std::string* message);
// The same for the bytes of a file already in memory (`name` appears in the message).
LoadStatus ParseLedger(const char* data, size_t size, const char* name, Ledger* ledger,
                       std::string* message);

// The file's bytes: the version line, the records sorted by kind, item code and sub code, and
// the closing line with their number and check sum.
std::string SerializeLedger(const Ledger& ledger);

// Writes the ledger at `path`: the entries of the file that is there now (when `keepFile`)
// with `records` put over them, `records` sorted as SortedRecords gives them. The file is read
// as it streams past and written as a temporary file of a name no other process or call uses,
// in the same folder, flushed and closed, then renamed over `path`: a reader, or a host killed
// at any moment, finds the old ledger or the new one, never a part. A file at `path` that is
// not a whole ledger any more gives no entries. On failure the old file is left as it was, the
// temporary file is removed, and `message` says what failed.
bool SaveLedger(const char* path, bool keepFile, const std::vector<Ledger::Record>& records,
                std::string* message);
// The whole of one ledger, as the same save.
bool SaveLedger(const Ledger& ledger, const char* path, std::string* message);

// Deletes the file (a scale that was replaced): the next sync sends it everything. True when
// the file is gone, also when there was none.
bool ForgetLedger(const char* path);

// --- where the files go -------------------------------------------------------------------------

// The folder of a scales INI's ledgers: the INI's `ledgerFolder` when it names one (used as
// written, whole, like the INI's other paths), otherwise "kestrolanLedgers" in the INI's own
// folder. A named folder over the limit of a configured path is no folder for ledgers:
// `problem` (may be null) then says why (LedgerFolderProblem), and a sync must not use it.
std::string LedgerFolder(const char* iniPath, std::string* problem = nullptr);
// The same from a folder already read (empty: none named) and the INI path.
std::string LedgerFolderFor(const char* iniPath, const char* configuredFolder);
// <folder><separator><address>_<RxPort>_<TxPort>.ledger, the address made safe for a file
// name as the send logs do it, so that the address text can never leave the folder.
std::string LedgerPath(const std::string& folder, const ScaleConfig& scale);
// The file that syncs of the ledger at `path` lock, one after the other: <path>.lock.
std::string LedgerLockPath(const std::string& path);

} // namespace ledger

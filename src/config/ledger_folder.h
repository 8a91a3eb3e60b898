// Where a scales INI keeps its scales' ledgers: the folder that its [config] names, read whole,
// and whether a sync may use it. The sync, its dry run and the checker all ask here.
#pragma once

#include <string>

constexpr char kLedgerFolderKey[] = "ledgerFolder"; // in section "config" of the scales INI
constexpr char kDefaultLedgerFolder[] = "kestrolanLedgers";

// The INI's ledgerFolder as written, never cut to a buffer ("" when it names none).
std::string ConfiguredLedgerFolder(const char* iniPath);

// Why the folder that the INI at `iniPath` names cannot hold its ledgers ("" when it can): a
// path over the limit of the configured files. Such a folder is refused, never cut, since the
// cut path is another folder. The message names the key, the INI and the folder.
std::string LedgerFolderProblem(const std::string& folder, const std::string& iniPath);

// Checks of the files of a configured send: the scales INI file, and an items file read as the
// configured sends read it, with the line of the file that each finding is about.
#pragma once

#include "check/findings.h"
#include "config/configured_files.h"

namespace check {

// The scales INI file: the [config] section and its job options, a section for every scale of
// the count, addresses, ports, groups, duplicate scales and log folders. Values are read by the
// profile rules the sends use.
void CheckScalesIniFile(const char* path, Findings& findings);

// An items file (extended: the "|" file of ItemsSend2, else the "," file of ItemsSend) under the
// code page the send would use: the records the reader makes of it, checked as the export checks
// them, each finding with its line; and what the reader itself cuts or refuses.
void CheckItemsFile(const char* path, bool extended, unsigned codePage, Findings& findings);

// Both files of a configured job, each finding naming its file: what "kestrolan check" and
// CheckFiles report.
void CheckConfiguredFiles(const ConfiguredFiles& files, unsigned codePage, Findings& findings);

} // namespace check

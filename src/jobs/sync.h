// DataSync, DataSync2, DataSync3 and DataSyncFiles without their exports: the configured sends'
// files, inputs and results file, but each scale is sent, in file order, only the items whose
// registers (as it receives them) differ from its ledger, and its ledger records what it accepted.
#pragma once

#include "jobs/configured_send.h"
#include "jobs/result_text.h"

// DataSync, DataSync2 and DataSync3: the files below the prefix (FilesBelowPrefix).
void RunConfiguredSync(const char* prefix, ItemsSource source, ResultText& result);
// DataSyncFiles: the files the host names.
void RunConfiguredSyncFiles(const ConfiguredFiles& files, ResultText& result);

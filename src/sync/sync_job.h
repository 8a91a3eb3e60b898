// DataSync, DataSync2 and DataSync3 without their exports: the configured sends' files, inputs
// and results file, but each scale is sent, in file order, only the items whose registers (as
// it receives them) differ from its ledger, and its ledger records what it accepted.
#pragma once

#include "jobs/configured_send.h"
#include "jobs/result_text.h"

void RunConfiguredSync(const char* prefix, ItemsSource source, ResultText& result);

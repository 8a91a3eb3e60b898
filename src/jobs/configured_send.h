// DataSend, DataSend2 and DataSend3 without their exports: an item send driven by files beside
// the host. The scales and window options come from the scales INI file, the items from an
// items file; the result is left in `result` and also written to the results file.
#pragma once

#include "jobs/result_text.h"

enum class ItemsSource { ItemsFile, ExtendedItemsFile };

void RunConfiguredSend(const char* prefix, ItemsSource source, ResultText& result);

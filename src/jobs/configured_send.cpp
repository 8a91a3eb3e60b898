// DataSend, DataSend2 and DataSend3: an item send driven by files beside the host. The scales
// and window options come from the scales INI file, the items from an items file; the result
// is returned and also written to the results file.
#include "jobs/configured_send.h"

#include <cstdio>

#include "encoding/items_file.h"
#include "jobs/register_jobs.h"
#include "jobs/results_file.h"
#include "jobs/scales_ini.h"

// Sends the items to the scales of the INI file. When nothing is sent (no scales, no usable
// items file, no records, a path that does not fit) the result text is cleared, so that neither
// the host nor the results file sees the outcome of an earlier job as this one's. The results
// file is emptied before anything is read: a host that is killed during the send leaves no
// earlier "OK" behind for items that may never have arrived.
void RunConfiguredSend(const char* prefix, ItemsSource source, ResultText& result) {
    result.Clear();
    WriteResultsFile(result.text);
    bool sent = false;
    char iniPath[kIniPathSize];
    if (FormConfiguredPath(prefix, kScalesIniName, iniPath, sizeof iniPath)) {
        ScalesIni ini = ReadScalesIni(iniPath);
        if (ini.ScaleCount() > 0) {
            void* records = nullptr;
            ItemTextBlock* blocks = nullptr;
            int32_t count = 0;
            if (source == ItemsSource::ItemsFile) {
                char itemsPath[64];
                FormConfiguredPath("", kItemsFileName, itemsPath, sizeof itemsPath);
                ItemRecord* items = nullptr;
                count = ReadItemsFile(std::fopen(itemsPath, "rb"), &items, &blocks);
                records = items;
                if (count > 0)
                    SendItems(ini.scales.data(), ini.ScaleCount(), items, count, ini.showWindow,
                              ini.closeTime, result);
            } else {
                ExtendedItemRecord* items = nullptr;
                count = ReadExtendedItemsFile(prefix, &items, &blocks);
                records = items;
                if (count > 0)
                    SendExtendedItems(ini.scales.data(), ini.ScaleCount(), items, count,
                                      ini.showWindow, ini.closeTime, result);
            }
            sent = count > 0;
            ReleaseItemArrays(records, blocks);
        }
    }
    if (!sent) result.Clear();
    WriteResultsFile(result.text);
}

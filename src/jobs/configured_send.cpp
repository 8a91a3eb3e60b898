// DataSend, DataSend2 and DataSend3: an item send driven by files beside the host. The scales
// and window options come from the scales INI file, the items from an items file; the result
// is returned and also written to the results file.
#include "jobs/configured_send.h"

#include <cstdio>

#include "encoding/items_file.h"
#include "jobs/register_jobs.h"
#include "jobs/results_file.h"
#include "jobs/scales_ini.h"

void ConfiguredInput::Release() {
    ReleaseItemArrays(records, blocks);
    records = nullptr;
    blocks = nullptr;
}

bool ReadConfiguredInput(const char* prefix, ItemsSource source, ConfiguredInput* input) {
    if (!FormConfiguredPath(prefix, kScalesIniName, input->iniPath, sizeof input->iniPath))
        return false;
    input->ini = ReadScalesIni(input->iniPath);
    if (input->ini.ScaleCount() < 1) return false;
    if (source == ItemsSource::ItemsFile) {
        char itemsPath[64];
        FormConfiguredPath("", kItemsFileName, itemsPath, sizeof itemsPath);
        ItemRecord* items = nullptr;
        input->count = ReadItemsFile(std::fopen(itemsPath, "rb"), &items, &input->blocks);
        input->records = items;
    } else {
        ExtendedItemRecord* items = nullptr;
        input->count = ReadExtendedItemsFile(prefix, &items, &input->blocks);
        input->records = items;
    }
    return input->count > 0;
}

// Sends the items to the scales of the INI file. When nothing is sent (no scales, no usable
// items file, no records, a path that does not fit) the result text is cleared, so that neither
// the host nor the results file sees the outcome of an earlier job as this one's. The results
// file is emptied before anything is read: a host that is killed during the send leaves no
// earlier "OK" behind for items that may never have arrived.
void RunConfiguredSend(const char* prefix, ItemsSource source, ResultText& result) {
    result.Clear();
    WriteResultsFile(result.text);
    ConfiguredInput input;
    const bool sent = ReadConfiguredInput(prefix, source, &input);
    if (sent) {
        const ScalesIni& ini = input.ini;
        if (source == ItemsSource::ItemsFile)
            SendItems(ini.scales.data(), ini.ScaleCount(), input.Items(), input.count,
                      ini.showWindow, ini.closeTime, result);
        else
            SendExtendedItems(ini.scales.data(), ini.ScaleCount(), input.ExtendedItems(),
                              input.count, ini.showWindow, ini.closeTime, result);
    }
    if (!sent) result.Clear();
    WriteResultsFile(result.text);
}

// DataSend, DataSend2 and DataSend3 without their exports: an item send driven by files beside
// the host. The scales and window options come from the scales INI file, the items from an
// items file; the result is left in `result` and also written to the results file.
#pragma once

#include <cstdint>

#include "encoding/items_file.h"
#include "jobs/result_text.h"
#include "jobs/results_file.h"
#include "jobs/scales_ini.h"

enum class ItemsSource { ItemsFile, ExtendedItemsFile };

// The files of a configured send or sync, read: the scales INI (below the prefix) and the
// records of the items file that `source` names. Owns the records until Release or its end.
struct ConfiguredInput {
    ConfiguredInput() = default;
    ConfiguredInput(const ConfiguredInput&) = delete;
    ConfiguredInput& operator=(const ConfiguredInput&) = delete;
    ~ConfiguredInput() { Release(); }
    void Release();
    const ItemRecord* Items() const { return static_cast<const ItemRecord*>(records); }
    const ExtendedItemRecord* ExtendedItems() const {
        return static_cast<const ExtendedItemRecord*>(records);
    }

    char iniPath[kIniPathSize] = {};
    ScalesIni ini;
    void* records = nullptr; // ItemRecord or ExtendedItemRecord, as `source` said
    ItemTextBlock* blocks = nullptr;
    int32_t count = 0;
};

// Reads the INI and, when it names at least one scale, the items file. True when there is
// something to send: a scale and at least one record (a path that does not fit reads nothing).
bool ReadConfiguredInput(const char* prefix, ItemsSource source, ConfiguredInput* input);

void RunConfiguredSend(const char* prefix, ItemsSource source, ResultText& result);

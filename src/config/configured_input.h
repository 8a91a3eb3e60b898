// The one reader of a configured job's files: the scales INI and the items file, read as the
// configured sends and syncs, the checker, every dry run and every command of the host read
// them. A path over the limit, an INI without scales and an items file without items each
// read as nothing to do, with a message that says which.
#pragma once

#include <cstdint>
#include <string>

#include "config/configured_files.h"
#include "config/scales_ini.h"
#include "encoding/items_file.h"
#include "kestrolan.h"

// The records of the items file at `path`, read with the reader of `source` (the extended one
// under `codePage`); release them with ReleaseItemArrays. A file that cannot be opened, or a
// path over the limit, gives 0 and leaves both pointers untouched.
int32_t ReadConfiguredItems(const std::string& path, ItemsSource source, unsigned codePage,
                            void** records, ItemTextBlock** blocks);

// Opens prefix followed by ".\kestrolanItems2.txt" (with the platform's separator) and reads it
// under the process's ANSI code page, as ReadConfiguredItems does.
int32_t ReadExtendedItemsFile(const char* prefix, ExtendedItemRecord** records,
                              ItemTextBlock** blocks);

// The files of a configured send or sync, read. Owns the records until Release or its end.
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

    ConfiguredFiles files;
    char iniPath[kIniPathSize] = {}; // files.iniPath, for the C interfaces below
    ScalesIni ini;
    void* records = nullptr; // ItemRecord or ExtendedItemRecord, as files.source says
    ItemTextBlock* blocks = nullptr;
    int32_t count = 0;
    // Why there is nothing to send, naming the file ("" when there is something).
    std::string problem;
};

// Reads the INI and, when it names at least one scale, the items file (under the process's
// ANSI code page). True when there is something to send: a scale and at least one record.
bool ReadConfiguredInput(const ConfiguredFiles& files, ConfiguredInput* input);
// The same for the files of DataSend, DataSend2 and DataSend3 (FilesBelowPrefix).
bool ReadConfiguredInput(const char* prefix, ItemsSource source, ConfiguredInput* input);

// The messages of ReadConfiguredInput, for the host's own reads of the same files.
std::string NoScalesProblem(const std::string& iniPath);
std::string NoItemsProblem(const std::string& itemsPath);

/*
 * Loads a configured job in steps: path check, INI, then items. Each step runs only when the one
 * before it gave something, so `problem` names the first obstacle. The records travel as an
 * untyped pointer, and `files.source` alone tells which record type to cast them to.
 */
#include "config/configured_input.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

int32_t ReadConfiguredItems(const std::string& path, ItemsSource source, unsigned codePage,
                            void** records, ItemTextBlock** blocks) {
    // Checked here as well, because ReadExtendedItemsFile arrives without passing FilesProblem.
    if (!PathProblem(path).empty()) return 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    // Each reader closes the file.
    if (source == ItemsSource::ItemsFile) {
        ItemRecord* items = nullptr;
        const int32_t count = ReadItemsFile(file, &items, blocks);
        // Copied only when the reader gave an array, so the caller's pointer otherwise keeps its
        // value.
        if (items) *records = items;
        return count;
    }
    ExtendedItemRecord* items = nullptr;
    const int32_t count = ReadExtendedItemsStream(file, codePage, &items, blocks);
    if (items) *records = items;
    return count;
}

int32_t ReadExtendedItemsFile(const char* prefix, ExtendedItemRecord** records,
                              ItemTextBlock** blocks) {
    void* read = nullptr;
    const int32_t count = ReadConfiguredItems(ConfiguredPath(prefix, kExtendedItemsFileName),
                                              ItemsSource::ExtendedItemsFile,
                                              platform::AnsiCodePage(), &read, blocks);
    if (read) *records = static_cast<ExtendedItemRecord*>(read);
    return count;
}

void ConfiguredInput::Release() {
    ReleaseItemArrays(records, blocks);
    // Cleared because the destructor calls Release again after an explicit call, and must not hand
    // over the same arrays twice.
    records = nullptr;
    blocks = nullptr;
}

std::string NoScalesProblem(const std::string& iniPath) {
    return "no scales in " + iniPath +
           " (the file is missing, cannot be read, or its [config] has no scales)";
}

std::string NoItemsProblem(const std::string& itemsPath) {
    return "no items in " + itemsPath + " (the file is missing, cannot be read, or holds none)";
}

bool ReadConfiguredInput(const ConfiguredFiles& files, ConfiguredInput* input) {
    // Pass a fresh or released input: the record pointers are replaced further down without
    // releasing what they held.
    input->files = files;
    input->problem = FilesProblem(files);
    if (!input->problem.empty()) return false;
    // The copy has no bound of its own. It relies on the FilesProblem check above: at most 254
    // characters plus the terminator fill exactly kIniPathSize.
    std::memcpy(input->iniPath, files.iniPath.c_str(), files.iniPath.size() + 1);
    input->ini = ReadScalesIni(input->iniPath);
    if (input->ini.ScaleCount() < 1) {
        input->problem = NoScalesProblem(files.iniPath);
        return false;
    }
    input->count = ReadConfiguredItems(files.itemsPath, files.source, platform::AnsiCodePage(),
                                       &input->records, &input->blocks);
    if (input->count > 0) return true;
    input->problem = NoItemsProblem(files.itemsPath);
    return false;
}

bool ReadConfiguredInput(const char* prefix, ItemsSource source, ConfiguredInput* input) {
    return ReadConfiguredInput(FilesBelowPrefix(prefix, source), input);
}

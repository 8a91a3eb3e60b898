// The files of a configured send or sync: the scales INI, the items file and the results file,
// where each is found and the one limit of their paths. The library and the command-line host
// form and measure every such path here, so that what one reads the other reads too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrolan.h"

constexpr char kScalesIniName[] = "kestrolanScales.ini";
constexpr char kItemsFileName[] = "kestrolanItems.txt";
constexpr char kExtendedItemsFileName[] = "kestrolanItems2.txt";
constexpr char kResultsFileName[] = "kestrolanResults.txt";
constexpr char kTemporarySuffix[] = ".tmp"; // the results file is written so, then renamed

// The longest path of a configured file, in characters. The INI path has always been cut off
// there (the profile functions' buffer); every other configured path is held to it as well.
constexpr size_t kConfiguredPathLimit = 254;
constexpr size_t kIniPathSize = kConfiguredPathLimit + 1; // with its terminator

// Which items file, and so which reader and which register builder: the numbers are those of
// the files-based exports' `format`.
enum class ItemsSource {
    ItemsFile = KESTROLAN_FORMAT_ITEMS,
    ExtendedItemsFile = KESTROLAN_FORMAT_EXTENDED_ITEMS
};

// prefix, ".", the platform's path separator and the name, as in ".\kestrolanScales.ini" or
// "C:\data\.\kestrolanScales.ini"; a null prefix is an empty one.
std::string ConfiguredPath(const char* prefix, const char* name);

// A path as the profile functions must be given it: a bare file name gets ".\" in front, since
// the Windows profile reader would look for a bare name in the Windows folder.
std::string ProfilePath(const std::string& path);

// The three paths of one configured job.
struct ConfiguredFiles {
    std::string iniPath;
    std::string itemsPath;
    std::string resultsPath;
    ItemsSource source = ItemsSource::ItemsFile;
    std::string problem; // why these are no files to read, when the host named them wrongly
};

// The files of DataSend (the items file), DataSend2 and DataSend3 (the extended items file):
// the INI and the extended items file below the prefix, the items file and the results file in
// the current folder.
ConfiguredFiles FilesBelowPrefix(const char* prefix, ItemsSource source);
// The files a host names (the files-based exports), `format` 1 for an items file and 2 for an
// extended one (another number is a problem of the files): the results file beside the INI.
// Null paths are empty ones.
ConfiguredFiles NamedFiles(const char* iniPath, const char* itemsPath, int32_t format);

// Why a configured path cannot be used ("" when it can): longer than kConfiguredPathLimit.
// The message names the path.
std::string PathProblem(const std::string& path);
// The first problem of the job's files (their naming, then each path), "" when there is none.
std::string FilesProblem(const ConfiguredFiles& files);

/*
 * Forms the paths of a job and says whether they can be used. FilesBelowPrefix builds them from a
 * prefix and NamedFiles from the host's own paths. Neither opens a file or refuses its input, so
 * FilesProblem has to be asked before a path is used.
 */
#include "config/configured_files.h"

#include "platform/platform.h"

std::string ConfiguredPath(const char* prefix, const char* name) {
    // The prefix is joined as it stands, so a folder must bring its own trailing separator:
    // "C:\data\" works, while "C:\data" would give a folder named "data.".
    return std::string(prefix ? prefix : "") + "." + platform::kPathSeparator + name;
}

namespace {

// Where the folder part of a path ends: after its last separator, 0 for a bare name. Windows
// takes both separators.
size_t FolderLength(const std::string& path) {
#if defined(_WIN32)
    const size_t at = path.find_last_of("/\\");
#else
    const size_t at = path.find_last_of('/');
#endif
    return at == std::string::npos ? 0 : at + 1;
}

} // namespace

std::string ProfilePath(const std::string& path) {
    if (path.find_first_of("/\\") != std::string::npos) return path;
    return std::string(".") + platform::kPathSeparator + path;
}

ConfiguredFiles FilesBelowPrefix(const char* prefix, ItemsSource source) {
    ConfiguredFiles files;
    files.source = source;
    files.iniPath = ConfiguredPath(prefix, kScalesIniName);
    files.itemsPath = source == ItemsSource::ItemsFile
                          ? ConfiguredPath("", kItemsFileName)
                          : ConfiguredPath(prefix, kExtendedItemsFileName);
    files.resultsPath = ConfiguredPath("", kResultsFileName);
    return files;
}

ConfiguredFiles NamedFiles(const char* iniPath, const char* itemsPath, int32_t format) {
    ConfiguredFiles files;
    // An unknown format leaves `source` at its default, ItemsFile, so `source` means something
    // only while `problem` is empty.
    if (format == KESTROLAN_FORMAT_EXTENDED_ITEMS)
        files.source = ItemsSource::ExtendedItemsFile;
    else if (format != KESTROLAN_FORMAT_ITEMS)
        files.problem = "format " + std::to_string(format) +
                        " is neither 1 (an items file) nor 2 (an extended items file)";
    files.iniPath = ProfilePath(iniPath ? iniPath : "");
    files.itemsPath = itemsPath ? itemsPath : "";
    // Measured after ProfilePath: a bare "a.ini" has become "./a.ini" (".\a.ini" on Windows), so
    // the folder length is 2.
    const size_t folder = FolderLength(files.iniPath);
    files.resultsPath = files.iniPath.substr(0, folder) + kResultsFileName;
    return files;
}

std::string PathProblem(const std::string& path) {
    if (path.size() <= kConfiguredPathLimit) return "";
    return "the path " + path + " is longer than " + std::to_string(kConfiguredPathLimit) +
           " characters: it is not read";
}

std::string FilesProblem(const ConfiguredFiles& files) {
    if (!files.problem.empty()) return files.problem;
    // The results path needs its own check: beside a 254-character path ending in
    // kestrolanScales.ini it has 255 characters.
    for (const std::string* path : {&files.iniPath, &files.itemsPath, &files.resultsPath}) {
        std::string problem = PathProblem(*path);
        if (!problem.empty()) return problem;
    }
    return "";
}

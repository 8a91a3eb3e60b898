/*
 * Gives the agent its file access with paths as plain texts: each function converts through PathOf
 * and TextOf, so callers never handle a filesystem path. Errors come back as return values or
 * empty results, since the calls that touch the disk use error codes or stream states. ReplaceFile
 * writes a temporary file first and then renames it. ContentHash works on content already read and
 * touches no file.
 */
#include "agent_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#undef ReplaceFile // windows.h names its ReplaceFileA so; ours is serve::ReplaceFile
#endif

namespace serve {

namespace fs = std::filesystem;

namespace {

// The agent's paths are texts in the system's code page (Windows: the ANSI code page, as the
// command line and the INI give them), while the library's narrow paths would be read as
// UTF-8 there: a folder named "Peña" in ANSI would not be found. Converted here, both ways.
fs::path PathOf(const std::string& text) {
#if defined(_WIN32)
    // The first call asks for the length, the second fills the buffer. The size is passed along,
    // so no ending null is counted; an empty text gives length 0 and an empty path.
    const int size = static_cast<int>(text.size());
    std::wstring wide(
        static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0)), L'\0');
    if (!wide.empty())
        MultiByteToWideChar(CP_ACP, 0, text.data(), size, &wide[0], static_cast<int>(wide.size()));
    return fs::path(wide);
#else
    return fs::path(text);
#endif
}

std::string TextOf(const fs::path& path) {
#if defined(_WIN32)
    const std::wstring& wide = path.native();
    const int size = static_cast<int>(wide.size());
    std::string text(static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr,
                                                             0, nullptr, nullptr)),
                     '\0');
    if (!text.empty())
        WideCharToMultiByte(CP_ACP, 0, wide.data(), size, &text[0], static_cast<int>(text.size()),
                            nullptr, nullptr);
    return text;
#else
    return path.string();
#endif
}

} // namespace

std::string FolderOf(const std::string& path) {
    // "conf/scales.ini" gives "conf"; a bare "scales.ini" has an empty parent and gives ".".
    fs::path folder = PathOf(path).parent_path();
    return folder.empty() ? "." : TextOf(folder);
}

std::string AgentFolder(const std::string& iniPath) {
    return InFolder(FolderOf(iniPath), "kestrolanAgent");
}

// `name` must be relative: the / operator drops `folder` when its right side is an absolute path.
std::string InFolder(const std::string& folder, const std::string& name) {
    return TextOf(PathOf(folder) / PathOf(name));
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(PathOf(path), error);
    // Normalising works on the text alone, so "/a/b/../c" becomes "/a/c" without following links.
    // If no absolute path can be made, the text comes back unchanged.
    return error ? path : TextOf(absolute.lexically_normal());
}

bool MakeFolders(const std::string& folder) {
    std::error_code error;
    fs::create_directories(PathOf(folder), error);
    // create_directories returns false for a folder that already exists, so the result is taken
    // from what is there afterwards.
    return fs::is_directory(PathOf(folder), error);
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    std::ifstream in(PathOf(path), std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    // An empty file sets the fail state of `all`, not of `in`, so it reads as success with empty
    // content.
    all << in.rdbuf();
    if (in.bad()) return false;
    *content = all.str();
    return true;
}

bool ReplaceFile(const std::string& path, const std::string& content) {
    // The name is fixed, so two writers must not replace the same path at once.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(PathOf(temporary), std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Flushed before the check so that a full disk shows here, while the old file is still in
        // place. The block then closes the file ahead of the rename.
        out.flush();
        if (!out) return false;
    }
    std::error_code error;
    fs::rename(PathOf(temporary), PathOf(path), error);
    if (error) fs::remove(PathOf(temporary), error);
    return !error;
}

// The order is whatever the system gives, and a folder that cannot be opened yields an empty list.
std::vector<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(PathOf(folder), error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error)) names.push_back(TextOf(it->path().filename()));
    return names;
}

// False also when there was no such file.
bool RemoveFile(const std::string& path) {
    std::error_code error;
    return fs::remove(PathOf(path), error);
}

// Bytes are taken as unsigned so that values above 127 do not spread a sign into the high bits.
// state.json keeps this hash, so another formula would make unchanged items look new once.
uint64_t ContentHash(const std::string& content) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : content) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace serve

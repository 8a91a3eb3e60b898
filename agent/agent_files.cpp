#include "agent_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace serve {

namespace fs = std::filesystem;

std::string FolderOf(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

std::string AgentFolder(const std::string& iniPath) {
    return InFolder(FolderOf(iniPath), "kestrolanAgent");
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

bool MakeFolders(const std::string& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    return fs::is_directory(folder, error);
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return false;
    *content = all.str();
    return true;
}

bool ReplaceFile(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) return false;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) fs::remove(temporary, error);
    return !error;
}

std::vector<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error)) names.push_back(it->path().filename().string());
    return names;
}

bool RemoveFile(const std::string& path) {
    std::error_code error;
    return fs::remove(path, error);
}

uint64_t ContentHash(const std::string& content) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : content) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace serve

// The agent's files: its folder beside the scales INI, whole-file reads, writes that replace a
// file in one step, and the hash by which the agent tells one items file's content from another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace serve {

// "<folder of the INI>/kestrolanAgent": the job reports, the scales' state and the token.
std::string AgentFolder(const std::string& iniPath);
// The folder of a file's path ("." for a bare name).
std::string FolderOf(const std::string& path);
// `name` inside `folder`, with the system's separator.
std::string InFolder(const std::string& folder, const std::string& name);
// The path made absolute against the current folder, so that nothing later depends on it.
std::string AbsolutePath(const std::string& path);
bool MakeFolders(const std::string& folder);

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* content);
// Writes a temporary file beside `path` and renames it over `path`: a reader (or an agent
// killed in the middle) sees the old content or the new, never part of it.
bool ReplaceFile(const std::string& path, const std::string& content);
// The names (not paths) of the plain files in `folder`.
std::vector<std::string> FileNames(const std::string& folder);
bool RemoveFile(const std::string& path);

// FNV-1a, 64 bits: enough to tell a changed items file from an unchanged one.
uint64_t ContentHash(const std::string& content);

} // namespace serve

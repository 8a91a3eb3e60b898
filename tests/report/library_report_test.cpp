// The report of a job whose communication library could not be bound: which file was looked
// for, whether one was loaded and lacked a function, the system's reason, and the folders
// looked in. The program's folder holds no communication library, or (REPORT_PARTIAL_LIBRARY)
// one that lacks SaveLog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/send_fixture.h"
#include "kestrolan.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using nlohmann::json;

#if defined(_WIN32)
const char* const kFile = "Wirex.dll";
#else
const char* const kFile = "libwirex.so";
#endif

// The folder of this program, without its trailing separator.
std::string ProgramFolder() {
    char path[4096] = "";
#if defined(_WIN32)
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
#else
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
#endif
    std::string text(path, n > 0 ? static_cast<size_t>(n) : 0);
    return text.substr(0, text.find_last_of("\\/"));
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Runs a two-scale job (nothing can reach a scale) and returns its report's "library" object.
json LibraryOfFailedJob() {
    send_test::Job job;
    job.AddScale({1, "10.0.0.1"});
    job.AddScale({2, "10.0.0.2"});
    job.AddRegister("AGM1");
    testing::internal::CaptureStdout();
    std::string result =
        RegistersSend(job.Scales(), job.ScaleCount(), job.Registers(), job.RegisterCount(), 0, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "No Wirex.dll");
    json report = json::parse(KestrolanLastReport(), nullptr, false);
    EXPECT_FALSE(report.is_discarded());
    for (const json& scale : report["scales"])
        EXPECT_EQ(scale["outcome"], "no_library");
    EXPECT_TRUE(report.contains("library")) << report.dump();
    return report.value("library", json::object());
}

size_t IndexOf(const json& folders, const std::string& folder) {
    for (size_t i = 0; i < folders.size(); ++i)
        if (Lower(folders[i].get<std::string>()) == Lower(folder)) return i;
    return folders.size();
}

// The folders are those of the loader's documented order, with LoadModule's own tries in their
// place and each named once: on POSIX the program's folder first (libkestrolan.so lies beside
// it), then LD_LIBRARY_PATH (set by the test), then the system's default folders; on Windows
// the program's folder (also the current one and this library's), then the system folder, the
// 16-bit system folder and the Windows folder.
void ExpectFoldersInLoaderOrder(const json& folders) {
    ASSERT_TRUE(folders.is_array());
    ASSERT_GE(folders.size(), 4u) << folders.dump();
    std::vector<std::string> seen;
    for (const json& folder : folders) {
        const std::string name = Lower(folder.get<std::string>());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << folders.dump();
        seen.push_back(name);
    }
    const std::string program = ProgramFolder();
    EXPECT_EQ(seen[0], Lower(program)) << folders.dump();
#if defined(_WIN32)
    const std::string system = "\\system32";
    EXPECT_EQ(seen[1].rfind(system), seen[1].size() - system.size()) << folders.dump();
    EXPECT_EQ(seen[2], seen[3] + "\\system") << folders.dump();
#else
    const size_t configured = IndexOf(folders, "/nonexistent/kestrolan-library-path");
    const size_t system = IndexOf(folders, "/usr/lib");
    EXPECT_LT(configured, system) << folders.dump();
    EXPECT_LT(system, folders.size()) << folders.dump();
#endif
}

#if !defined(REPORT_PARTIAL_LIBRARY)

TEST(ReportWithoutLibrary, NamesTheFileTheReasonAndTheFoldersTried) {
    json library = LibraryOfFailedJob();
    EXPECT_EQ(library["file"], kFile);
    EXPECT_EQ(library["found"], false);
    EXPECT_FALSE(library.contains("missing_function"));
    EXPECT_FALSE(library.contains("path"));
    const std::string reason = library.value("reason", "");
#if defined(_WIN32)
    EXPECT_NE(reason.find("(error 126)"), std::string::npos) << reason; // module not found
#else
    EXPECT_NE(reason.find("libwirex.so"), std::string::npos) << reason;
#endif
    ExpectFoldersInLoaderOrder(library["folders"]);
}

// A file of the right name that is no library: its own reason is reported, not that of a later
// folder that holds no such file. On Windows it lies in the current folder, which the system
// searches before PATH and this library's own folder (where there is none); on Linux beside the
// program.
TEST(ReportWithoutLibrary, AFileThatIsNoLibraryGivesItsOwnReason) {
#if defined(_WIN32)
    const std::string folder = ProgramFolder() + "\\not-a-library";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string file = folder + "\\" + kFile;
#else
    const std::string file = ProgramFolder() + "/" + kFile;
#endif
    {
        std::ofstream out(file, std::ios::binary);
        out << "not a library";
    }
#if defined(_WIN32)
    char before[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
#endif
    json library = LibraryOfFailedJob();
#if defined(_WIN32)
    SetCurrentDirectoryA(before);
#endif
    std::remove(file.c_str());
    EXPECT_EQ(library["found"], false);
    const std::string reason = library.value("reason", "");
#if defined(_WIN32)
    EXPECT_NE(reason.find("(error 193)"), std::string::npos) << reason; // not a valid program
#else
    EXPECT_NE(reason.find(file), std::string::npos) << reason;
    EXPECT_EQ(reason.find("No such file"), std::string::npos) << reason;
#endif
}

#else

TEST(ReportWithPartialLibrary, NamesTheFileFoundAndTheFunctionItLacks) {
    json library = LibraryOfFailedJob();
    EXPECT_EQ(library["file"], kFile);
    EXPECT_EQ(library["found"], true);
    EXPECT_EQ(library["missing_function"], "SaveLog");
    const std::string path = library.value("path", "");
    EXPECT_EQ(Lower(path),
              Lower(ProgramFolder() + (path.find('\\') != std::string::npos ? "\\" : "/") + kFile));
    EXPECT_FALSE(library.value("reason", "").empty());
    ExpectFoldersInLoaderOrder(library["folders"]);
}

#endif

} // namespace

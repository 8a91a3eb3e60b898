// Where libkestrolan.so looks for the communication library: its own folder (the name it was
// loaded under, then the real file's), then the program's, then the system's search path. The
// host program lives in a folder that holds no communication library, as an interpreter does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kFound = "result=probe";
const std::string kMissing = "result=No Wirex.dll";

std::string RunHost(const std::string& command) {
    std::string output = testing::TempDir() + "load_order_output.txt";
    int status = std::system((command + " > '" + output + "' 2>/dev/null").c_str());
    EXPECT_EQ(0, status) << command;
    std::ifstream in(output);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.rfind("result=", 0) == 0) last = line;
    }
    return last;
}

struct Layout {
    const char* name;
    const char* kestrolanIn; // "real": the file itself; "link": a symbolic link to real/
    const char* wirexIn;     // folders that get the stand-in, space-separated
    const char* partialIn;   // folders that get a communication library lacking a function
    const char* libraryPath; // LD_LIBRARY_PATH, relative to the layout's root ("" for none)
    const std::string* expected;
};

class LoadOrder : public testing::TestWithParam<Layout> {};

TEST_P(LoadOrder, FindsTheCommunicationLibraryWhereExpected) {
    const Layout& l = GetParam();
    const std::string root = testing::TempDir() + "load_order_" + l.name + "/";
    const std::string q = "'" + root + "'";
    ASSERT_EQ(0, std::system(("rm -rf " + q + " && mkdir -p " + q + "real " + q + "link " + q +
                              "path && cp '" KESTROLAN_LIBRARY "' " + q + "real/")
                                 .c_str()));
    if (std::string(l.kestrolanIn) == "link") {
        ASSERT_EQ(0, symlink((root + "real/libkestrolan.so").c_str(),
                             (root + "link/libkestrolan.so").c_str()));
    }
    std::istringstream wirex(l.wirexIn), partial(l.partialIn);
    for (std::string folder; wirex >> folder;)
        ASSERT_EQ(0, std::system(("cp '" WIREX_LIBRARY "' " + q + folder + "/").c_str()));
    for (std::string folder; partial >> folder;)
        ASSERT_EQ(0, std::system(("cp '" PARTIAL_WIREX_LIBRARY "' " + q + folder + "/").c_str()));
    std::string env = std::string("env -u LD_LIBRARY_PATH ") +
                      (*l.libraryPath ? "LD_LIBRARY_PATH=" + q + l.libraryPath + " " : "");
    EXPECT_EQ(*l.expected,
              RunHost(env + "'" LOAD_ORDER_HOST "' " + q + l.kestrolanIn + "/libkestrolan.so"));
}

// A symbolic link whose real file has the communication library beside it is the case that
// the library's run-time search path alone ($ORIGIN is the link's folder) does not find.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LoadOrder,
    testing::Values(
        Layout{"beside", "real", "real", "", "", &kFound},
        Layout{"beside_real_file_of_link", "link", "real", "", "", &kFound},
        Layout{"beside_link", "link", "link", "", "", &kFound},
        Layout{"system_path", "real", "path", "", "path", &kFound},
        Layout{"nowhere", "link", "", "", "", &kMissing},
        // The first folder that has one decides, even when that one is unusable.
        Layout{"own_folder_before_system_path", "real", "path", "real", "path", &kMissing},
        Layout{"link_folder_before_real_folder", "link", "real", "link", "", &kMissing}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

} // namespace

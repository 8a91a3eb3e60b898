// DataSend, DataSend2 and DataSend3 of the built library against the scripted fake: which files
// they read, what the scales receive, what the host and the results file get, and that a call
// that sends nothing never passes off an earlier job's result as its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "configured/configured_fixture.h"
#include "fake_wirex_client.h"
#include "items/items_fixture.h"
#include "kestrolan.h"

namespace {

using configured_test::ReadFile;
using configured_test::ScaleSection;
using configured_test::WriteFile;
using items_test::TextWire;
using items_test::Wire;

const std::string kEsc(1, '\x1b');
const char kSeparator[] = {platform::kPathSeparator, '\0'};

// Two scales: 7 at 10.0.0.1 (group 12) and 8 at 10.0.0.2 (group 13).
std::string TwoScales() {
    return "[config]\r\nscales=2\r\n" + ScaleSection(1, 7, "10.0.0.1", 3000, 3001, 12) +
           ScaleSection(2, 8, "10.0.0.2", 3000, 3001, 13);
}

// The example item of the register layout, with item codes 42, 43 and 44.
const char kThreeItems[] = "42,1,1.5,PAN,1,3,25/12/2024,0,7,8,texto\r\n"
                           "43,1,1.5,PAN,1,3,25/12/2024,0,7,8,texto\r\n"
                           "44,1,1.5,PAN,1,3,25/12/2024,0,7,8,texto\r\n";

const char kExtendedItem[] =
    "B|42|1|1.5|PAN|GRANDE|1|3|4|5|6|2.25|25/12/2024|1.2.25|0.5|CORTO|7|8|9|HOLA MUNDO\r\n";

class ConfiguredSend : public configured_test::InFreshFolder {
  protected:
    void SetUp() override {
        InFreshFolder::SetUp();
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
    }
    std::vector<std::string> SentTo(const std::string& ip) {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.CallsOf("SendRegisterEx2", ip))
            out.emplace_back(reinterpret_cast<const char*>(c.data), c.length);
        return out;
    }
    static std::string ItemRegister(int itemCode) {
        std::string r = support::ExampleItemRegister();
        r.replace(3, 6, "0000" + std::to_string(itemCode));
        return r;
    }
    // A successful DataSend, so that the result text holds "OK" from an earlier job.
    void SendOnceSuccessfully() {
        WriteFile("kestrolanScales.ini", TwoScales());
        WriteFile("kestrolanItems.txt", kThreeItems);
        ASSERT_STREQ(DataSend(), "OK");
        fake.Reset();
    }
    FakeWirex fake;
};

TEST_F(ConfiguredSend, DataSendSendsEveryLineOfTheItemsFileToEveryScale) {
    WriteFile("kestrolanScales.ini", TwoScales());
    WriteFile("kestrolanItems.txt", kThreeItems);
    WriteFile("kestrolanResults.txt", "a much longer earlier content\r\nsecond line\r\n");
    EXPECT_STREQ(DataSend(), "OK");
    for (int scale = 0; scale < 2; ++scale) {
        std::vector<std::string> sent = SentTo(scale == 0 ? "10.0.0.1" : "10.0.0.2");
        EXPECT_EQ(sent, (std::vector<std::string>{Wire(7 + scale, ItemRegister(42)),
                                                  Wire(7 + scale, ItemRegister(43)),
                                                  Wire(7 + scale, ItemRegister(44))}));
    }
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "OK\r\n");
}

TEST_F(ConfiguredSend, ResultsFileHoldsTheFailedScales) {
    WriteFile("kestrolanScales.ini", TwoScales());
    WriteFile("kestrolanItems.txt", kThreeItems);
    fake.Script("ClientConnectEx2", "10.0.0.2", {}, 0);
    EXPECT_STREQ(DataSend(), "10.0.0.2");
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "10.0.0.2\r\n");
}

TEST_F(ConfiguredSend, DataSend2SendsTheExtendedItemsWithTheirTexts) {
    WriteFile("kestrolanScales.ini", TwoScales());
    WriteFile("kestrolanItems2.txt", kExtendedItem);
    WriteFile("kestrolanItems.txt", kThreeItems); // not DataSend2's file
    EXPECT_STREQ(DataSend2(), "OK");
    // The reader closes the long text with an ESC on code page 1252.
    EXPECT_EQ(SentTo("10.0.0.1"),
              (std::vector<std::string>{Wire(7, support::ExampleExtendedRegister(42)),
                                        TextWire(7, 12, 42, 1, "HOLA MUNDO" + kEsc)}));
    EXPECT_EQ(SentTo("10.0.0.2"),
              (std::vector<std::string>{Wire(8, support::ExampleExtendedRegister(42)),
                                        TextWire(8, 13, 42, 1, "HOLA MUNDO" + kEsc)}));
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "OK\r\n");
}

TEST_F(ConfiguredSend, DataSend3ReadsBelowThePrefixAndWritesTheResultsHere) {
    std::filesystem::create_directories("data");
    const std::string prefix = std::string("data") + kSeparator;
    WriteFile("data/kestrolanScales.ini",
              "[config]\r\nscales=1\r\n" + ScaleSection(1, 9, "10.0.0.9", 3000, 3001, 5));
    WriteFile("data/kestrolanItems2.txt", kExtendedItem);
    WriteFile("kestrolanScales.ini", TwoScales()); // the current folder's files are not read
    WriteFile("kestrolanItems2.txt", "M|77\r\n");
    EXPECT_STREQ(DataSend3(prefix.c_str()), "OK");
    EXPECT_EQ(SentTo("10.0.0.9"),
              (std::vector<std::string>{Wire(9, support::ExampleExtendedRegister(42)),
                                        TextWire(9, 5, 42, 1, "HOLA MUNDO" + kEsc)}));
    EXPECT_EQ(fake.Calls().size(), 4u) << "connect, two sends, close: one scale only";
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "OK\r\n");
    EXPECT_FALSE(std::filesystem::exists("data/kestrolanResults.txt"));
}

// Whatever keeps a configured send from sending, the host and the results file get an empty
// result, never the "OK" of the job before.
TEST_F(ConfiguredSend, NothingSentGivesAnEmptyResultNotTheEarlierOne) {
    const std::string items = kThreeItems;
    const std::string tooLong(240, 'p'); // with ".\kestrolanScales.ini": 261 characters
    struct Case {
        const char* what;
        std::string ini;   // "" leaves no INI file
        std::string items; // "-" leaves no items file
        int entry;         // 1 DataSend, 2 DataSend2, 3 DataSend3 with the long prefix
    } cases[] = {
        {"no INI file", "", items, 1},
        {"scales 0", "[config]\r\nscales=0\r\n" + ScaleSection(1, 7, "10.0.0.1", 3000, 3001), items,
         1},
        {"negative scales",
         "[config]\r\nscales=-2\r\n" + ScaleSection(1, 7, "10.0.0.1", 3000, 3001), items, 1},
        {"no items file", TwoScales(), "-", 1},
        {"empty items file", TwoScales(), "", 1},
        {"a line of separators only", TwoScales(), "42,1,2\r\n,,,,", 1},
        {"no extended items file", TwoScales(), "-", 2},
        {"a prefix too long for the INI path", TwoScales(), items, 3},
    };
    for (const Case& c : cases) {
        SendOnceSuccessfully();
        std::filesystem::remove("kestrolanScales.ini");
        std::filesystem::remove("kestrolanItems.txt");
        if (!c.ini.empty()) WriteFile("kestrolanScales.ini", c.ini);
        if (c.items != "-") {
            WriteFile("kestrolanItems.txt", c.items);
            if (c.entry == 1) std::filesystem::remove("kestrolanItems2.txt");
        }
        const char* result = c.entry == 1   ? DataSend()
                             : c.entry == 2 ? DataSend2()
                                            : DataSend3(tooLong.c_str());
        EXPECT_STREQ(result, "") << c.what;
        EXPECT_EQ(ReadFile("kestrolanResults.txt"), "\r\n") << c.what;
        EXPECT_TRUE(fake.Calls().empty()) << c.what;
    }
}

// A host killed during a configured send must not leave the earlier job's "OK" behind: the file
// holds an empty result from the start of the call until the final one replaces it whole.
TEST_F(ConfiguredSend, ResultsFileHoldsNoEarlierResultWhileTheSendRuns) {
    SendOnceSuccessfully();
    ASSERT_EQ(ReadFile("kestrolanResults.txt"), "OK\r\n");
    fake.Script("ClientConnectEx2", "10.0.0.2", {}, 0);
    fake.SetSendDelay(100);
    std::string result;
    std::thread host([&] { result = DataSend(); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fake.CallsOf("SendRegisterEx2").empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(fake.CallsOf("SendRegisterEx2").empty());
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "\r\n") << "during the send";
    host.join();
    fake.SetSendDelay(0);
    EXPECT_EQ(result, "10.0.0.2");
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "10.0.0.2\r\n");
    EXPECT_FALSE(std::filesystem::exists("kestrolanResults.txt.tmp")) << "renamed into place";
}

TEST_F(ConfiguredSend, ResultsFileIsWrittenInPlaceWhenItCannotBeReplaced) {
    WriteFile("kestrolanScales.ini", TwoScales());
    WriteFile("kestrolanItems.txt", kThreeItems);
    WriteFile("kestrolanResults.txt", "OK\r\n");
    std::filesystem::create_directories("kestrolanResults.txt.tmp"); // no temporary file
    fake.Script("ClientConnectEx2", "10.0.0.1", {}, 0);
    EXPECT_STREQ(DataSend(), "10.0.0.1");
    EXPECT_EQ(ReadFile("kestrolanResults.txt"), "10.0.0.1\r\n");
}

TEST_F(ConfiguredSend, AResultsFileThatCannotBeWrittenLeavesTheResultAlone) {
    WriteFile("kestrolanScales.ini", TwoScales());
    WriteFile("kestrolanItems.txt", kThreeItems);
    std::filesystem::create_directories("kestrolanResults.txt"); // a folder in its place
    EXPECT_STREQ(DataSend(), "OK");
    EXPECT_EQ(SentTo("10.0.0.1").size(), 3u);
}

} // namespace

// The exports on named files over loopback: the stand-in communication library, two simulated
// scales in this process, and the files in a folder of their own that is not the current one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configured/configured_fixture.h"
#include "kestrolan.h"
#include "support/simulated_scales.h"

namespace {

using configured_test::ReadFile;
using configured_test::ScaleSection;
using configured_test::WriteFile;
using nlohmann::json;

// Drives the exports that take file paths (send, sync, plan and check) and compares their returned
// text and JSON, the files they leave behind and the bytes the scales received. Tests that need
// running scales first call SetUpShop, which starts two of them and writes an INI with their
// actual ports, then write an items file and call the exports with relative paths. Registers are
// read from the scales' journals through Journaled once the scales are stopped, while reports,
// plans and findings go through Parsed. State carries over between calls within a test through the
// shop folder, above all the ledgers that a sync leaves for the next plan.
const char kThreeItems[] = "101,1,2.50,PAN,1,3,25/12/2024,0,0,0,\r\n"
                           "102,1,0.99,LECHE,1,3,1.2.25,0,0,0,\r\n"
                           "103,2,10,QUESO,1,3,,0,0,0,\r\n";
// Format 2 separates its fields with bars. This one item becomes two registers on each scale,
// whereas each line of kThreeItems becomes one.
const char kOneExtendedItem[] = "A|7|1|1.00|AGUA||1|3|0|0|0|0|||0||0|0|0|Mineral\r\n";

class NamedFiles : public configured_test::InFreshFolder {
  protected:
    // Two scales, and their INI at shop/scales.ini (extra lines go into [config]).
    void SetUpShop(const std::string& config = "") {
        // The previous scales are destroyed before their journal folder is removed, so a test that
        // calls SetUpShop again starts with empty journals and no running scale still using the
        // folder.
        scales_.reset();
        std::filesystem::remove_all("journals");
        scales_.reset(
            new support::SimulatedScales({"--journal-dir", "journals", "--scale", "127.0.34.11:0:0",
                                          "--scale", "127.0.34.12:0:0"}));
        ASSERT_TRUE(scales_->Started());
        std::string ini = "[config]\r\nscales=2\r\nshowWindow=0\r\n" + config;
        for (size_t i = 0; i < 2; ++i) {
            // The scales are started with both ports given as 0, so the INI takes its ports from
            // the endpoint and can only be written after the start.
            const scalesim::ScaleEndpoint& e = scales_->Endpoint(i);
            ini += ScaleSection(static_cast<int>(i) + 1, static_cast<int>(i) + 1, e.address,
                                e.rxPort, e.txPort, 30);
        }
        std::filesystem::create_directories("shop");
        WriteFile("shop/scales.ini", ini);
    }
    // Keeps the bytes of each journal line, in order, and drops the port. Call it after
    // scales_->Stop(), because the journals are complete only then.
    std::vector<std::string> Journaled(size_t scale) {
        std::vector<std::string> out;
        for (const support::JournalLine& line : scales_->Journal(scale))
            out.push_back(line.bytes);
        return out;
    }
    // With exceptions turned off, text that is not JSON gives a discarded value instead of
    // throwing. A null pointer is read as empty text, which ends the same way.
    static json Parsed(const char* text) { return json::parse(text ? text : "", nullptr, false); }
    // Null until SetUpShop runs. A test that only plans from a handwritten INI leaves it so and
    // must not call Journaled.
    std::unique_ptr<support::SimulatedScales> scales_;
};

TEST_F(NamedFiles, DataSendFilesSendsBothFormatsAndWritesTheResultsBesideTheIni) {
    struct Case {
        int32_t format;
        const char* items;
        size_t registers;  // per scale
        // In the first case item 101, with 1 and 2.50 after it, becomes 000101, 001 and 0000250,
        // preceded by the address 01 and the letters AGM.
        const char* first; // the start of the first register of scale 1
    } cases[] = {{1, kThreeItems, 3, "01AGM0001010010000250PAN"},
                 {2, kOneExtendedItem, 2, "01AGA0000070010000100AGUA"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Each format gets fresh scales and journals, so the register count below belongs to this
        // case alone.
        SetUpShop();
        WriteFile("shop/goods.txt", c.items);
        EXPECT_STREQ(DataSendFiles("shop/scales.ini", "shop/goods.txt", c.format), "OK");
        EXPECT_EQ(ReadFile("shop/kestrolanResults.txt"), "OK\r\n");
        EXPECT_FALSE(std::filesystem::exists("kestrolanResults.txt")) << "not the current folder";
        scales_->Stop();
        for (size_t i = 0; i < 2; ++i) {
            const std::vector<std::string> journaled = Journaled(i);
            ASSERT_EQ(journaled.size(), c.registers);
            std::string first = c.first;
            // Only the second address digit differs between the scales: i = 0 keeps "01" and i = 1
            // makes it "02".
            first[1] = char('1' + i);
            EXPECT_EQ(journaled[0].substr(0, first.size()), first);
        }
        const json report = Parsed(KestrolanLastReport());
        EXPECT_EQ(report["entry_point"], "DataSendFiles");
        EXPECT_FALSE(report.contains("error"));
    }
}

// The plan tells what the sync then does: everything new at first, nothing after, and after one
// price changed only that item.
TEST_F(NamedFiles, DataSyncPlanSaysWhatDataSyncFilesThenSends) {
    SetUpShop();
    WriteFile("shop/goods.txt", kThreeItems);
    json plan = Parsed(DataSyncPlan("shop/scales.ini", "shop/goods.txt", 1));
    ASSERT_EQ(plan["scales"].size(), 2u) << plan.dump();
    for (const json& scale : plan["scales"]) {
        EXPECT_EQ(scale["to_send"], 3);
        // Index 2 is the third line of the file, item 103, whose code the plan pads to six digits.
        EXPECT_EQ(scale["send"][2]["item_code"], "000103");
        EXPECT_EQ(scale["send"][2]["reason"], "new");
    }
    EXPECT_FALSE(std::filesystem::exists("shop/kestrolanLedgers")) << "a plan writes nothing";

    EXPECT_STREQ(DataSyncFiles("shop/scales.ini", "shop/goods.txt", 1), "OK");
    EXPECT_EQ(ReadFile("shop/kestrolanResults.txt"), "OK\r\n");
    EXPECT_TRUE(std::filesystem::is_directory("shop/kestrolanLedgers"));
    // The same items file is planned again after the sync, so the ledgers now account for all
    // three items.
    plan = Parsed(DataSyncPlan("shop/scales.ini", "shop/goods.txt", 1));
    for (const json& scale : plan["scales"]) {
        EXPECT_EQ(scale["to_send"], 0);
        EXPECT_EQ(scale["unchanged"], 3);
    }

    WriteFile("shop/goods.txt", "101,1,2.50,PAN,1,3,25/12/2024,0,0,0,\r\n"
                                "102,1,1.05,LECHE,1,3,1.2.25,0,0,0,\r\n"
                                "103,2,10,QUESO,1,3,,0,0,0,\r\n");
    plan = Parsed(DataSyncPlan("shop/scales.ini", "shop/goods.txt", 1));
    for (const json& scale : plan["scales"]) {
        ASSERT_EQ(scale["send"].size(), 1u);
        EXPECT_EQ(scale["send"][0]["line"], 2);
        EXPECT_EQ(scale["send"][0]["reason"], "register changed");
    }
    EXPECT_STREQ(DataSyncFiles("shop/scales.ini", "shop/goods.txt", 1), "OK");
    scales_->Stop();
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<std::string> journaled = Journaled(i);
        // SetUpShop ran once, so the journal spans both syncs: three registers from the first and
        // one from the second make four, and index 3 is the late one.
        ASSERT_EQ(journaled.size(), 4u) << "three, then only the changed one";
        // Skips the two address digits, which differ per scale, and compares 19 characters: AGM,
        // 000102, 001 and the new price as 0000105.
        EXPECT_EQ(journaled[3].substr(2, 19), "AGM0001020010000105");
    }
}

// The plan's text is written by hand for its size; it is the JSON library's own compact text to
// the byte, also for the texts that need escapes (a quote, a backslash and a Latin-1 byte in an
// address, a damaged ledger's message quoting its bytes) and for the plan without scales.
TEST_F(NamedFiles, ThePlanIsTheTextTheJsonLibraryWrites) {
    std::filesystem::create_directories("shop/kestrolanLedgers");
    // No simulated scale is started here, since the test only asks for plans. The second address
    // carries the byte and the two characters that need care in JSON.
    WriteFile("shop/scales.ini", "[config]\r\nscales=2\r\n" +
                                     ScaleSection(1, 1, "127.0.34.21", 3000, 3001) +
                                     ScaleSection(2, 2, "127.0.0.\xe9\"\\", 3000, 3001));
    WriteFile("shop/kestrolanLedgers/127.0.34.21_3000_3001.ledger",
              "kestrolan-ledger 1\r\n\t\"x\r\n");
    WriteFile("shop/goods.txt", kThreeItems);
    for (const char* items : {"shop/goods.txt", "shop/none.txt"}) {
        const std::string text = DataSyncPlan("shop/scales.ini", items, 1);
        // The ordered variant keeps keys in the order they were read. Plain json sorts them, so
        // its dump could differ from the text even when the content is right.
        const nlohmann::ordered_json plan = nlohmann::ordered_json::parse(text, nullptr, false);
        ASSERT_FALSE(plan.is_discarded()) << text;
        EXPECT_EQ(plan.dump(), text);
    }
    const json plan = Parsed(DataSyncPlan("shop/scales.ini", "shop/goods.txt", 1));
    ASSERT_EQ(plan["scales"].size(), 2u) << plan.dump();
    // The single byte E9 from the INI must come out as the character U+00E9, because JSON text is
    // Unicode.
    EXPECT_EQ(plan["scales"][1]["address"], "127.0.0.\u00e9\"\\");
    EXPECT_NE(plan["scales"][0].value("ledger_damaged", "").find("line 2 is not an entry"),
              std::string::npos);
    // A ledger that cannot be read vouches for no item, so all three are planned for that scale.
    EXPECT_EQ(plan["scales"][0]["send"].size(), 3u);
}

// Files that give nothing to send: the result is empty as for an INI that cannot be opened, no
// scale is contacted, and the report, the plan and the checker each say why.
TEST_F(NamedFiles, FilesThatCannotBeReadAreNamedEverywhere) {
    SetUpShop();
    WriteFile("shop/goods.txt", kThreeItems);
    // A folder with an INI's name exists as a path but cannot be read as a file, which a mere
    // existence check would miss.
    std::filesystem::create_directories("shop/folder.ini");
    // 5 + 260 + 4 gives 269 characters, over the limit of 254 named in the expected message.
    const std::string longIni = "shop/" + std::string(260, 'x') + ".ini";
    struct Case {
        std::string ini, items;
        int32_t format;
        std::string why; // in the report's error, the plan's error and a checker's finding
    } cases[] = {
        {"shop/none.ini", "shop/goods.txt", 1, "no scales in shop/none.ini"},
        {"shop/folder.ini", "shop/goods.txt", 1, "no scales in shop/folder.ini"},
        {"shop/scales.ini", "shop/none.txt", 1, "no items in shop/none.txt"},
        {"shop/scales.ini", "shop/goods.txt", 3, "format 3 is neither 1"},
        {longIni, "shop/goods.txt", 1, "is longer than 254 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Removed first, so that a results file found after the two calls was written during this
        // case and not left by an earlier one.
        std::filesystem::remove("shop/kestrolanResults.txt");
        // Both exports have the same signature, so one loop can hold them to the same empty result
        // and the same report.
        for (auto send : {DataSendFiles, DataSyncFiles}) {
            EXPECT_STREQ(send(c.ini.c_str(), c.items.c_str(), c.format), "");
            const json report = Parsed(KestrolanLastReport());
            EXPECT_EQ(report["result"], "");
            EXPECT_TRUE(report["scales"].empty());
            EXPECT_NE(report.value("error", "").find(c.why), std::string::npos) << report.dump();
        }
        // An empty result still gets its line end, just as "OK" is stored as "OK" plus a line end.
        EXPECT_EQ(ReadFile("shop/kestrolanResults.txt"), "\r\n") << "emptied, as for DataSend";
        const json plan = Parsed(DataSyncPlan(c.ini.c_str(), c.items.c_str(), c.format));
        EXPECT_TRUE(plan["scales"].empty());
        EXPECT_NE(plan.value("error", "").find(c.why), std::string::npos) << plan.dump();
        const json findings = Parsed(CheckFiles(c.ini.c_str(), c.items.c_str(), c.format));
        EXPECT_GE(findings["errors"], 1) << findings.dump();
    }
    // Checked once after the loop, so it covers the send and the sync of every case. The INI of
    // the working shop is among them, so running scales were there to be contacted.
    EXPECT_EQ(scales_->Counts(0).connections + scales_->Counts(1).connections, 0);
}

TEST_F(NamedFiles, CheckFilesNamesEachFileAndLine) {
    SetUpShop("connect_seconds=0\r\nanswer_seconds=5\r\n");
    // The second line's code has seven digits, while registers carry item codes in six.
    WriteFile("shop/goods.txt", "101,1,2.50,PAN,1,3,25/12/2024,0,0,0,\r\n"
                                "1234567,1,1.00,LARGO,1,3,,0,0,0,\r\n");
    const json findings = Parsed(CheckFiles("shop/scales.ini", "shop/goods.txt", 1));
    ASSERT_TRUE(findings.is_object());
    // The expectations inside the loop run only for findings that match. These flags make the test
    // fail when an expected finding is absent altogether.
    bool option = false, itemCode = false;
    for (const json& f : findings["findings"]) {
        if (f["field"] == "config.connect_seconds") {
            option = true;
            EXPECT_EQ(f["severity"], "error");
            EXPECT_EQ(f["file"], "shop/scales.ini");
            EXPECT_EQ(f["value"], "0");
        }
        EXPECT_NE(f["field"], "config.answer_seconds") << "5 is in range";
        if (f["field"] == "itemCode") {
            itemCode = true;
            EXPECT_EQ(f["file"], "shop/goods.txt");
            EXPECT_EQ(f["line"], 2);
        }
    }
    EXPECT_TRUE(option) << findings.dump();
    EXPECT_TRUE(itemCode) << findings.dump();
}

// A ledger folder longer than a configured path may be is refused whole, never cut: the cut
// path is another folder, where the ledgers of the one named would never be found.
TEST_F(NamedFiles, ALedgerFolderOverThePathLimitIsRefusedEverywhere) {
    // 5 characters of "shop/" and 279 more make 284, which is 30 over the limit.
    const std::string folder = "shop/" + std::string(279, 'x'); // 284 characters
    SetUpShop("ledgerFolder=" + folder + "\r\n");
    WriteFile("shop/goods.txt", kThreeItems);
    // Both scales fail, in the order their workers end.
    const std::string result = DataSyncFiles("shop/scales.ini", "shop/goods.txt", 1);
    EXPECT_TRUE(result == scales_->Endpoint(0).address + ";" + scales_->Endpoint(1).address ||
                result == scales_->Endpoint(1).address + ";" + scales_->Endpoint(0).address)
        << result;
    const json report = Parsed(KestrolanLastReport());
    ASSERT_EQ(report["scales"].size(), 2u) << report.dump();
    for (const json& scale : report["scales"]) {
        EXPECT_EQ(scale["outcome"], "ledger_unusable") << scale.dump();
        EXPECT_NE(scale.value("ledger_unusable", "").find("ledgerFolder"), std::string::npos);
        EXPECT_NE(scale.value("ledger_unusable", "").find("longer than 254"), std::string::npos);
    }
    const json plan = Parsed(DataSyncPlan("shop/scales.ini", "shop/goods.txt", 1));
    ASSERT_EQ(plan["scales"].size(), 2u) << plan.dump();
    // The plan repeats the folder at its full length, which shows that nothing was cut on the way
    // to the output.
    EXPECT_EQ(plan["ledgers"], folder);
    for (const json& scale : plan["scales"]) {
        // Three items wait in the file, yet none is planned: without a usable ledger the sync
        // would refuse the scale, and the plan has to say the same.
        EXPECT_EQ(scale["to_send"], 0);
        EXPECT_NE(scale.value("ledger_unusable", "").find("ledgerFolder"), std::string::npos);
    }
    const json findings = Parsed(CheckFiles("shop/scales.ini", "shop/goods.txt", 1));
    bool named = false;
    for (const json& f : findings["findings"]) {
        if (f["field"] != "config.ledgerFolder") continue;
        named = true;
        EXPECT_EQ(f["severity"], "error");
        EXPECT_EQ(f["value"], folder) << "the whole folder, not a cut one";
        EXPECT_EQ(f["line"], 4);
    }
    EXPECT_TRUE(named) << findings.dump();

    // The journals are read only after the stop, and both must be empty: a refused ledger folder
    // means that no register goes out at all.
    scales_->Stop();
    EXPECT_TRUE(Journaled(0).empty());
    EXPECT_TRUE(Journaled(1).empty());
    // Cut to 254 characters, the path would still name a folder directly inside shop, so listing
    // shop once catches the cut folder as well as the whole one. The INI, the items and the
    // results are plain files and pass.
    for (const auto& entry : std::filesystem::directory_iterator("shop"))
        EXPECT_FALSE(entry.is_directory()) << entry.path() << ": no folder is made, cut or whole";
}

} // namespace

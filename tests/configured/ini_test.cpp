// ReadScalesIni: the scales INI file of the configured sends, read with the profile rules of the
// platform (the system's own on Windows).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "configured/configured_fixture.h"
#include "config/scales_ini.h"

namespace {

using configured_test::Local;
using configured_test::WriteFile;

// Every field of one scale as the reader should fill it.
struct ExpectedScale {
    int32_t masterAddress;
    const char* ipAddress;
    // The initializers list txPort before rxPort, the reverse of ScaleSection's arguments. Both
    // have the same type, so a swapped pair would still compile.
    int32_t txPort;
    int32_t rxPort;
    const char* model;
    const char* display;
    const char* sections;
    int32_t group;
    const char* logsPath;
};

// Uses only EXPECT checks, so one wrong field does not hide the others. Texts are compared with
// STREQ because EXPECT_EQ would compare addresses, not characters.
void ExpectScale(const ScaleConfig& read, const ExpectedScale& expected) {
    // The checks below are shared by several calls; the trace adds the expected master address to
    // a failure, so that it shows which record was wrong.
    SCOPED_TRACE(testing::Message() << "scale " << expected.masterAddress);
    EXPECT_EQ(read.MasterAddress, expected.masterAddress);
    EXPECT_STREQ(read.IpAddress, expected.ipAddress);
    EXPECT_EQ(read.TxPort, expected.txPort);
    EXPECT_EQ(read.RxPort, expected.rxPort);
    EXPECT_STREQ(read.Model, expected.model);
    EXPECT_STREQ(read.Display, expected.display);
    EXPECT_STREQ(read.Sections, expected.sections);
    EXPECT_EQ(read.Group, expected.group);
    EXPECT_STREQ(read.LogsPath, expected.logsPath);
}

class ScalesIniFile : public configured_test::InFreshFolder {
  protected:
    // WriteFile truncates, so a test may call this repeatedly and each call sees its own content
    // alone.
    ScalesIni Read(const std::string& content) {
        WriteFile("scales.ini", content);
        // The path needs its leading folder: the Windows profile functions look for a bare file
        // name in the Windows folder, not in the current one.
        return ReadScalesIni(Local("scales.ini").c_str());
    }
};

TEST_F(ScalesIniFile, FillsOneRecordPerSectionInSectionOrder) {
    // Section 02 stands before section 01 in the file, yet record 0 must come from scale01: the
    // number in the name sets the order. Ports 4001 and 4000 differ from the defaults and from
    // each other, so an ignored or swapped key shows.
    ScalesIni ini = Read("[config]\r\nscales=2\r\nshowWindow=1\r\ncloseTime=-1\r\n"
                         "[scale02]\r\nMasterAddress=12\r\nIpAddress=10.0.0.2\r\n"
                         "[scale01]\r\nMasterAddress=11\r\nIpAddress=10.0.0.1\r\nTxPort=4001\r\n"
                         "RxPort=4000\r\nModel=500RANGE\r\nDisplay=LCD\r\nSections=3\r\n"
                         "Group=7\r\nLogsPath=wx\r\n");
    EXPECT_EQ(ini.showWindow, 1);
    EXPECT_EQ(ini.closeTime, -1);
    ASSERT_EQ(ini.ScaleCount(), 2);
    ExpectScale(ini.scales[0], {11, "10.0.0.1", 4001, 4000, "500RANGE", "LCD", "3", 7, "wx"});
    // Keys a section does not have take their defaults; texts are empty, never missing.
    ExpectScale(ini.scales[1], {12, "10.0.0.2", 3001, 3000, "", "", "", 0, ""});
}

TEST_F(ScalesIniFile, MissingKeysAndSectionsTakeTheirDefaults) {
    // closeTime missing: 0, so a shown window closes as soon as the job ends.
    ScalesIni ini = Read("[config]\r\nscales=2\r\nshowWindow=1\r\n"
                         "[scale01]\r\nMasterAddress=5\r\n");
    EXPECT_EQ(ini.showWindow, 1);
    EXPECT_EQ(ini.closeTime, 0);
    ASSERT_EQ(ini.ScaleCount(), 2);
    // Holds for both records alike: scale01 lacks these keys, and scale02 has no section at all.
    // The count in [config] decides how many records there are, not the sections found.
    for (const ScaleConfig& scale : ini.scales) {
        EXPECT_STREQ(scale.IpAddress, "");
        EXPECT_EQ(scale.TxPort, 3001);
        EXPECT_EQ(scale.RxPort, 3000);
    }
    EXPECT_EQ(ini.scales[0].MasterAddress, 5);
    EXPECT_EQ(ini.scales[1].MasterAddress, 0) << "a section that is not there";
}

TEST_F(ScalesIniFile, ScaleCountsThatGiveNoScales) {
    // In turn: no [config] section, zero, a negative count, and a word that is not a number. Each
    // file still has a scale01 section, so the empty list can only come from the count.
    const char* configs[] = {"", "[config]\r\nscales=0\r\n", "[config]\r\nscales=-3\r\n",
                             "[config]\r\nscales=two\r\n"};
    for (const char* config : configs) {
        ScalesIni ini = Read(std::string(config) + "[scale01]\r\nIpAddress=10.0.0.1\r\n");
        EXPECT_EQ(ini.ScaleCount(), 0) << config;
        EXPECT_EQ(ini.showWindow, 0);
        EXPECT_EQ(ini.closeTime, 0);
    }
    ScalesIni missing = ReadScalesIni(Local("no-such.ini").c_str());
    EXPECT_EQ(missing.ScaleCount(), 0);
}

// Section numbers have at most three digits: a larger count reads the first 999 sections.
TEST_F(ScalesIniFile, MoreThan999ScalesReadTheFirst999) {
    ScalesIni ini =
        Read("[config]\r\nscales=100000\r\n[scale100]\r\nIpAddress=10.0.1.0\r\n"
             "[scale999]\r\nIpAddress=10.0.9.99\r\n[scale1000]\r\nIpAddress=10.0.10.0\r\n");
    ASSERT_EQ(ini.ScaleCount(), 999);
    // Section n fills record n - 1, so scale100 is at index 99. The sections between are not in
    // the file but still take up a record, and scale1000 is present but not read.
    EXPECT_STREQ(ini.scales[99].IpAddress, "10.0.1.0");
    EXPECT_STREQ(ini.scales[998].IpAddress, "10.0.9.99");
}

TEST_F(ScalesIniFile, TextsAreCutTo254Characters) {
    const std::string model(300, 'M');
    ScalesIni ini = Read("[config]\r\nscales=1\r\n[scale01]\r\nModel=" + model + "\r\n");
    ASSERT_EQ(ini.ScaleCount(), 1);
    // The first 254 of the 300 characters stay. Building a string from the field also relies on
    // the terminating null after the cut.
    EXPECT_EQ(std::string(ini.scales[0].Model), model.substr(0, 254));
}

TEST_F(ScalesIniFile, ReadsConfigAndEveryScaleWithDefaults) {
    ScalesIni ini = Read(
        "[config]\r\nscales=2\r\nshowWindow=1\r\ncloseTime=-1\r\n"
        "[scale01]\r\nMasterAddress=5\r\nIpAddress=192.0.2.31\r\nTxPort=4001\r\nRxPort=4000\r\n"
        "Model=500RANGE\r\nDisplay=D\r\nSections=S\r\nGroup=12\r\nLogsPath=logs\r\n"
        "[scale02]\r\nMasterAddress=6\r\n");
    ASSERT_EQ(ini.ScaleCount(), 2);
    EXPECT_EQ(ini.showWindow, 1);
    EXPECT_EQ(ini.closeTime, -1);
    ExpectScale(ini.scales[0], {5, "192.0.2.31", 4001, 4000, "500RANGE", "D", "S", 12, "logs"});
    ExpectScale(ini.scales[1], {6, "", 3001, 3000, "", "", "", 0, ""});
}

// The two tests below write their files with LF line ends alone.
TEST_F(ScalesIniFile, MissingFileAndBadCountsReadAsNoScales) {
    // Here the folder is missing as well as the file; the window settings fall back to 0 just as
    // the count does.
    ScalesIni missing = ReadScalesIni("no-such-folder/none.ini");
    EXPECT_EQ(missing.ScaleCount(), 0);
    EXPECT_EQ(missing.showWindow, 0);
    EXPECT_EQ(missing.closeTime, 0);
    EXPECT_EQ(Read("[config]\nscales=-3\n").ScaleCount(), 0);
    ScalesIni many = Read("[config]\nscales=5000\n[scale999]\nMasterAddress=9\n");
    // A fatal check, because the next line indexes record 998, which exists only if the count of
    // 5000 was capped at no less than 999.
    ASSERT_EQ(many.ScaleCount(), kIniMaximumScales);
    EXPECT_EQ(many.scales[998].MasterAddress, 9);
}

TEST_F(ScalesIniFile, LongTextsAreCutTo254Characters) {
    ScalesIni ini = Read("[config]\nscales=1\n[scale01]\nModel=" + std::string(400, 'm') + "\n");
    ASSERT_EQ(ini.ScaleCount(), 1);
    EXPECT_EQ(std::strlen(ini.scales[0].Model), 254u);
}

} // namespace

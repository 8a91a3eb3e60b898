// ReadScalesIni: the scales INI file of the configured sends, read with the profile rules of the
// platform (the system's own on Windows).
#include <gtest/gtest.h>

#include <string>

#include "configured/configured_fixture.h"
#include "jobs/scales_ini.h"

namespace {

using configured_test::Local;
using configured_test::WriteFile;

class ScalesIniFile : public configured_test::InFreshFolder {
  protected:
    ScalesIni Read(const std::string& content) {
        WriteFile("scales.ini", content);
        return ReadScalesIni(Local("scales.ini").c_str());
    }
};

TEST_F(ScalesIniFile, FillsOneRecordPerSectionInSectionOrder) {
    ScalesIni ini = Read("[config]\r\nscales=2\r\nshowWindow=1\r\ncloseTime=-1\r\n"
                         "[scale02]\r\nMasterAddress=12\r\nIpAddress=10.0.0.2\r\n"
                         "[scale01]\r\nMasterAddress=11\r\nIpAddress=10.0.0.1\r\nTxPort=4001\r\n"
                         "RxPort=4000\r\nModel=500RANGE\r\nDisplay=LCD\r\nSections=3\r\n"
                         "Group=7\r\nLogsPath=wx\r\n");
    EXPECT_EQ(ini.showWindow, 1);
    EXPECT_EQ(ini.closeTime, -1);
    ASSERT_EQ(ini.ScaleCount(), 2);
    const ScaleConfig& first = ini.scales[0];
    EXPECT_EQ(first.MasterAddress, 11);
    EXPECT_STREQ(first.IpAddress, "10.0.0.1");
    EXPECT_EQ(first.TxPort, 4001);
    EXPECT_EQ(first.RxPort, 4000);
    EXPECT_STREQ(first.Model, "500RANGE");
    EXPECT_STREQ(first.Display, "LCD");
    EXPECT_STREQ(first.Sections, "3");
    EXPECT_EQ(first.Group, 7);
    EXPECT_STREQ(first.LogsPath, "wx");
    // Keys a section does not have take their defaults; texts are empty, never missing.
    const ScaleConfig& second = ini.scales[1];
    EXPECT_EQ(second.MasterAddress, 12);
    EXPECT_STREQ(second.IpAddress, "10.0.0.2");
    EXPECT_EQ(second.TxPort, 3001);
    EXPECT_EQ(second.RxPort, 3000);
    EXPECT_STREQ(second.Model, "");
    EXPECT_EQ(second.Group, 0);
    EXPECT_STREQ(second.LogsPath, "");
}

TEST_F(ScalesIniFile, MissingKeysAndSectionsTakeTheirDefaults) {
    // closeTime missing: 0, so a shown window closes as soon as the job ends.
    ScalesIni ini = Read("[config]\r\nscales=2\r\nshowWindow=1\r\n"
                         "[scale01]\r\nMasterAddress=5\r\n");
    EXPECT_EQ(ini.showWindow, 1);
    EXPECT_EQ(ini.closeTime, 0);
    ASSERT_EQ(ini.ScaleCount(), 2);
    for (const ScaleConfig& scale : ini.scales) {
        EXPECT_STREQ(scale.IpAddress, "");
        EXPECT_EQ(scale.TxPort, 3001);
        EXPECT_EQ(scale.RxPort, 3000);
    }
    EXPECT_EQ(ini.scales[0].MasterAddress, 5);
    EXPECT_EQ(ini.scales[1].MasterAddress, 0) << "a section that is not there";
}

TEST_F(ScalesIniFile, ScaleCountsThatGiveNoScales) {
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
    EXPECT_STREQ(ini.scales[99].IpAddress, "10.0.1.0");
    EXPECT_STREQ(ini.scales[998].IpAddress, "10.0.9.99");
}

TEST_F(ScalesIniFile, TextsAreCutTo254Characters) {
    const std::string model(300, 'M');
    ScalesIni ini = Read("[config]\r\nscales=1\r\n[scale01]\r\nModel=" + model + "\r\n");
    ASSERT_EQ(ini.ScaleCount(), 1);
    EXPECT_EQ(std::string(ini.scales[0].Model), model.substr(0, 254));
}

} // namespace

/*
 * Reads the scales and window settings of a configured send from an INI file. The "config" section
 * gives the number of scales, and each scale then has a section of its own. The texts are kept in
 * a separate array that the ScaleConfig entries point into, so the two must live equally long.
 */
#include "jobs/scales_ini.h"

#include <cstdio>

#include "platform/platform.h"

namespace {
// `buffer` must have room for kIniTextSize characters; a missing key reads as an empty text.
void ReadText(const char* section, const char* key, char* buffer, const char* path) {
    platform::ProfileString(section, key, "", buffer, kIniTextSize, path);
}
} // namespace

ScalesIni ReadScalesIni(const char* iniPath) {
    ScalesIni ini;
    int count = platform::ProfileInt("config", "scales", 0, iniPath);
    ini.showWindow = platform::ProfileInt("config", "showWindow", 0, iniPath);
    ini.closeTime = platform::ProfileInt("config", "closeTime", 0, iniPath);
    if (count < 0) count = 0;
    if (count > kIniMaximumScales) count = kIniMaximumScales;
    // The window settings are already read, so they are returned even when there are no scales.
    if (count == 0) return ini;

    ini.scales.assign(static_cast<size_t>(count), ScaleConfig{});
    // Both arrays get their final size before any pointer into the texts is taken.
    ini.texts.reset(new ScaleTexts[count]());
    for (int i = 0; i < count; ++i) {
        char section[16];
        // Sections count from 1: index 0 reads "scale01", index 11 "scale12".
        std::snprintf(section, sizeof section, "scale%02d", i + 1);
        ScaleConfig& scale = ini.scales[static_cast<size_t>(i)];
        ScaleTexts& texts = ini.texts[i];
        scale.MasterAddress = platform::ProfileInt(section, "MasterAddress", 0, iniPath);
        ReadText(section, "IpAddress", texts.ipAddress, iniPath);
        scale.TxPort = platform::ProfileInt(section, "TxPort", 3001, iniPath);
        scale.RxPort = platform::ProfileInt(section, "RxPort", 3000, iniPath);
        ReadText(section, "Model", texts.model, iniPath);
        ReadText(section, "Display", texts.display, iniPath);
        ReadText(section, "Sections", texts.sections, iniPath);
        scale.Group = platform::ProfileInt(section, "Group", 0, iniPath);
        ReadText(section, "LogsPath", texts.logsPath, iniPath);
        scale.IpAddress = texts.ipAddress;
        scale.Model = texts.model;
        scale.Display = texts.display;
        scale.Sections = texts.sections;
        scale.LogsPath = texts.logsPath;
    }
    return ini;
}

/*
 * Reads the whole INI through one Profile, first the [config] values, then one section per scale.
 * The texts of a scale are stored in a heap block and its ScaleConfig only points into it, so both
 * arrays get their full size before any pointer is taken. An out-of-range scale count is clamped,
 * whereas a bad job option is kept as text and marked not valid.
 */
#include "config/scales_ini.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

// Both bounds are inclusive. The rows must number kIniJobOptionCount, since a missing row would
// leave a null key for ReadJobOption to look up.
const IniJobOptionKey kIniJobOptionKeys[kIniJobOptionCount] = {
    {"connect_seconds", KESTROLAN_OPTION_CONNECT_SECONDS, 1, 60},
    {"connect_tries", KESTROLAN_OPTION_CONNECT_TRIES, 1, 20},
    {"answer_seconds", KESTROLAN_OPTION_ANSWER_SECONDS, 1, 60},
    {"max_workers", KESTROLAN_OPTION_MAX_WORKERS, 0, 100000},
};

namespace {

void ReadText(const platform::Profile& profile, const char* section, const char* key,
              char* buffer) {
    profile.String(section, key, "", buffer, kIniTextSize);
}

IniJobOptionValue ReadJobOption(const platform::Profile& profile, const IniJobOptionKey& key) {
    IniJobOptionValue read;
    char text[kIniTextSize];
    ReadText(profile, "config", key.key, text);
    read.text = text;
    // A missing key and an empty value both read as "" and count as not given.
    read.given = !read.text.empty();
    if (!read.given) return read;
    // A whole decimal number, nothing after it: "5s" or "2.5" is no value of the key.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // For connect_seconds "60" is valid; "61" is given but not valid and leaves `value` at 0.
    // errno catches numbers too large for long long, and `end != text` catches a text without
    // digits.
    read.valid = errno == 0 && end != text && *end == '\0' && value >= key.low && value <= key.high;
    if (read.valid) read.value = value;
    return read;
}

} // namespace

ScalesIni ReadScalesIni(const char* iniPath) {
    ScalesIni ini;
    // One read of the file for every key of the call.
    const platform::Profile profile(iniPath);
    int count = profile.Int("config", "scales", 0);
    ini.showWindow = profile.Int("config", "showWindow", 0);
    ini.closeTime = profile.Int("config", "closeTime", 0);
    for (int i = 0; i < kIniJobOptionCount; ++i)
        ini.options[i] = ReadJobOption(profile, kIniJobOptionKeys[i]);
    if (count < 0) count = 0;
    if (count > kIniMaximumScales) count = kIniMaximumScales;
    // Returns only after the options are read, so they are filled in even when there are no
    // scales.
    if (count == 0) return ini;

    ini.scales.assign(static_cast<size_t>(count), ScaleConfig{});
    ini.texts.reset(new ScaleTexts[count]());
    for (int i = 0; i < count; ++i) {
        char section[16];
        // Two digits at least, more when needed: scale01, scale99, scale100.
        std::snprintf(section, sizeof section, "scale%02d", i + 1);
        ScaleConfig& scale = ini.scales[static_cast<size_t>(i)];
        ScaleTexts& texts = ini.texts[i];
        scale.MasterAddress = profile.Int(section, "MasterAddress", 0);
        ReadText(profile, section, "IpAddress", texts.ipAddress);
        scale.TxPort = profile.Int(section, "TxPort", 3001);
        scale.RxPort = profile.Int(section, "RxPort", 3000);
        ReadText(profile, section, "Model", texts.model);
        ReadText(profile, section, "Display", texts.display);
        ReadText(profile, section, "Sections", texts.sections);
        scale.Group = profile.Int(section, "Group", 0);
        ReadText(profile, section, "LogsPath", texts.logsPath);
        // These point into the heap block, not into `ini` itself, so they stay right when the
        // result is moved to the caller.
        scale.IpAddress = texts.ipAddress;
        scale.Model = texts.model;
        scale.Display = texts.display;
        scale.Sections = texts.sections;
        scale.LogsPath = texts.logsPath;
    }
    return ini;
}

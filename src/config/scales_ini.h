// The scales INI file: section "config" (scales, showWindow, closeTime, and the options of the
// job it drives) and one section "scaleNN" per scale, read with the profile rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrolan.h"

constexpr int kIniTextSize = 255;      // each text of a scale: 254 characters and the terminator
constexpr int kIniMaximumScales = 999; // section numbers of at most three digits are read

struct ScaleTexts {
    char ipAddress[kIniTextSize];
    char model[kIniTextSize];
    char display[kIniTextSize];
    char sections[kIniTextSize];
    char logsPath[kIniTextSize];
};

// The job options that [config] may set for the configured send or sync it drives, by their
// KESTROLAN_OPTION_* number, with the range a value must be in.
struct IniJobOptionKey {
    const char* key;
    int32_t option;
    int64_t low;
    int64_t high;
};
constexpr int kIniJobOptionCount = 4;
extern const IniJobOptionKey kIniJobOptionKeys[kIniJobOptionCount];

// One of those keys as the file has it. A value that is not a whole number in its range is
// `given` but not `valid`: the job then runs as if the key were not there.
struct IniJobOptionValue {
    bool given = false;
    bool valid = false;
    int64_t value = 0;
    std::string text; // as written, for the checker's finding
};

struct ScalesIni {
    int32_t showWindow = 0;
    int32_t closeTime = 0;
    IniJobOptionValue options[kIniJobOptionCount]; // in the order of kIniJobOptionKeys
    // One record per scale, its texts pointing into `texts` (which therefore must outlive the
    // records and never move: the object is not copyable).
    std::vector<ScaleConfig> scales;
    std::unique_ptr<ScaleTexts[]> texts;

    ScalesIni() = default;
    ScalesIni(const ScalesIni&) = delete;
    ScalesIni& operator=(const ScalesIni&) = delete;
    ScalesIni(ScalesIni&&) = default;
    ScalesIni& operator=(ScalesIni&&) = default;

    int32_t ScaleCount() const { return static_cast<int32_t>(scales.size()); }
};

// Reads the file at iniPath. A missing file reads as all defaults (no scales). A negative
// `scales` reads as none; more than kIniMaximumScales reads the first kIniMaximumScales.
ScalesIni ReadScalesIni(const char* iniPath);

// The scales INI file: section "config" (scales, showWindow, closeTime) and one section
// "scaleNN" per scale, read with the profile rules.
#pragma once

#include <cstdint>
#include <memory>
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

struct ScalesIni {
    int32_t showWindow = 0;
    int32_t closeTime = 0;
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

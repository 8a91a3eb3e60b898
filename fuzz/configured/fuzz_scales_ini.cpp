// ReadScalesIni on any bytes as the scales INI file: a defined number of scales, every text
// ending within its 255-byte buffer, every record pointing at its own texts, job options only
// in their ranges.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../encoding/fuzz_check.h" // FUZZ_CHECK
#include "config/scales_ini.h"

namespace {

void CheckText(const char* text, const char* buffer) {
    FUZZ_CHECK(text == buffer);
    FUZZ_CHECK(std::memchr(text, '\0', kIniTextSize) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The profile reader reads files by path, so each input becomes a file of this process.
    // libFuzzer may end the process without running exit handlers, so no input outlives its run.
    static const std::string path = "/tmp/fuzz_scales_ini." + std::to_string(getpid()) + ".ini";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    ScalesIni ini = ReadScalesIni(path.c_str());
    std::remove(path.c_str());
    FUZZ_CHECK(ini.ScaleCount() >= 0 && ini.ScaleCount() <= kIniMaximumScales);
    // A job option is taken only as a value of its range.
    for (int i = 0; i < kIniJobOptionCount; ++i) {
        const IniJobOptionValue& option = ini.options[i];
        FUZZ_CHECK(option.given || !option.valid);
        FUZZ_CHECK(!option.valid || (option.value >= kIniJobOptionKeys[i].low &&
                                     option.value <= kIniJobOptionKeys[i].high));
    }
    for (int i = 0; i < ini.ScaleCount(); ++i) {
        const ScaleConfig& scale = ini.scales[static_cast<size_t>(i)];
        const ScaleTexts& texts = ini.texts[i];
        CheckText(scale.IpAddress, texts.ipAddress);
        CheckText(scale.Model, texts.model);
        CheckText(scale.Display, texts.display);
        CheckText(scale.Sections, texts.sections);
        CheckText(scale.LogsPath, texts.logsPath);
    }
    return 0;
}

// The library's localised strings: the module that holds them, the rule that picks their
// language from the calling thread's locale, and the loading of one string.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int kResourceStringSize = 200; // a loaded string and its terminator

// Locale identifiers of the three string tables.
constexpr uint32_t kLocaleChinese = 2052; // 0x0804
constexpr uint32_t kLocaleSpanish = 3082; // 0x0C0A
constexpr uint32_t kLocaleEnglish = 1033; // 0x0409

// The string-table locale for a thread locale: primary language 4 (Chinese) gives 2052, 10
// (Spanish) 3082, anything else 1033.
uint32_t ResourceLanguageFor(uint32_t threadLocale);
// Makes that locale the calling thread's locale and returns it. Applying it twice gives the
// same result as once.
uint32_t SelectResourceLanguage();

// Loads string `id` of `moduleHandle` in the language SelectResourceLanguage picks for the
// calling thread, converted to the ANSI code page, into buffer (at most size bytes with the
// terminator). Returns the number of characters; 0 and an empty buffer when there is no such
// string (or no module).
int LoadLocalizedString(platform::Module moduleHandle, unsigned id, char* buffer,
                        int size = kResourceStringSize);

class ResourceText {
  public:
    // Selects the thread's string language and finds the library's own module by name.
    ResourceText();
    virtual ~ResourceText();
    // Loads string `id` into a buffer of kResourceStringSize bytes.
    int LoadLocalizedString(unsigned id, char* buffer) const;

    platform::Module moduleHandle = nullptr;
};

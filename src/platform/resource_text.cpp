/*
 * Reduces the calling thread's locale to one of three string tables and writes the choice back, so
 * constructing a ResourceText changes the locale of the thread it runs on.
 */
#include "platform/resource_text.h"

uint32_t ResourceLanguageFor(uint32_t threadLocale) {
    // Just the low byte decides: 0x080A and 0x0C0A both give 3082.
    switch (threadLocale & 0xFF) {
    case 0x04:
        return kLocaleChinese;
    case 0x0A:
        return kLocaleSpanish;
    default:
        return kLocaleEnglish;
    }
}

uint32_t SelectResourceLanguage() {
    uint32_t selected = ResourceLanguageFor(platform::ThreadLocale());
    platform::SetThreadLocale(selected);
    return selected;
}

ResourceText::ResourceText() {
    SelectResourceLanguage();
    moduleHandle = platform::ModuleByName("Kestrolan.dll");
}

ResourceText::~ResourceText() = default;

int ResourceText::LoadLocalizedString(unsigned id, char* buffer) const {
    return ::LoadLocalizedString(moduleHandle, id, buffer, kResourceStringSize);
}

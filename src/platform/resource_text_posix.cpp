// Without a resource compiler the string table is compiled in, from the same list that the
// Windows resource script reads.
#include "platform/resource_text.h"

#include <cstdio>

namespace {

struct TableString {
    unsigned id;
    const char* english;
    const char* spanish;
    const char* chinese;
};

#define KESTROLAN_STRING(id, en, es, zh) {id, en, es, zh},
const TableString kStrings[] = {
#include "strings.inc"
};
#undef KESTROLAN_STRING

} // namespace

int LoadLocalizedString(platform::Module moduleHandle, unsigned id, char* buffer, int size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = '\0';
    uint32_t language = SelectResourceLanguage();
    if (!moduleHandle) return 0;
    for (const TableString& s : kStrings) {
        if (s.id != id) continue;
        const char* text = language == kLocaleChinese   ? s.chinese
                           : language == kLocaleSpanish ? s.spanish
                                                        : s.english;
        int written = std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
        return written < size ? written : size - 1;
    }
    return 0;
}

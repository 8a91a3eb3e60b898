// Strings are looked up in the table of the chosen language explicitly: LoadStringA follows
// the thread's user-interface language, not its locale, and would miss the selection.
#include "platform/resource_text.h"

#include <windows.h>

int LoadLocalizedString(platform::Module moduleHandle, unsigned id, char* buffer, int size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = '\0';
    uint32_t language = SelectResourceLanguage();
    // Under another file name the library finds no module of its own name, and the strings
    // come from the host's executable, as the system's own lookup does with no module.
    HMODULE module = static_cast<HMODULE>(moduleHandle);
    if (!module) module = GetModuleHandleA(nullptr);
    if (!module) return 0;
    // Strings live in blocks of 16; block n + 1 holds ids 16 n to 16 n + 15, each entry a
    // count of UTF-16 units followed by the units.
    HRSRC block = FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(id / 16 + 1),
                                  static_cast<WORD>(LANGIDFROMLCID(language)));
    if (!block) return 0;
    HGLOBAL loaded = LoadResource(module, block);
    const WCHAR* entry = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
    if (!entry) return 0;
    DWORD blockBytes = SizeofResource(module, block);
    const WCHAR* end = entry + blockBytes / sizeof(WCHAR);
    for (unsigned i = 0; i < id % 16; ++i) {
        if (entry >= end) return 0;
        entry += 1 + *entry;
    }
    if (entry >= end || *entry == 0) return 0;
    int units = *entry;
    if (entry + 1 + units > end) return 0;
    int written =
        WideCharToMultiByte(CP_ACP, 0, entry + 1, units, buffer, size - 1, nullptr, nullptr);
    if (written <= 0) {
        // Too long for the buffer: convert what fits, unit by unit.
        written = 0;
        for (int u = 0; u < units; ++u) {
            char bytes[8];
            int n = WideCharToMultiByte(CP_ACP, 0, entry + 1 + u, 1, bytes, sizeof bytes, nullptr,
                                        nullptr);
            if (n <= 0 || written + n > size - 1) break;
            for (int b = 0; b < n; ++b)
                buffer[written++] = bytes[b];
        }
    }
    buffer[written] = '\0';
    return written;
}

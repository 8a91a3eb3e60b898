#include "jobs/result_text.h"

#include <cstring>

#include "jobs/session.h"

void ClearResultText() {
    std::memset(session.resultText, 0, sizeof session.resultText);
}

void AppendFailedScale(const char* ipAddress) {
    const char* address = ipAddress ? ipAddress : "";
    size_t addressLength = strnlen(address, kResultAddressLength);
    platform::LockGuard guard(session.resultLock);
    char* text = session.resultText;
    size_t used = strnlen(text, sizeof session.resultText - 1);
    // The entry and its ";" must fit before the terminator.
    if (used + addressLength + 1 > sizeof session.resultText - 1) return;
    std::memcpy(text + used, address, addressLength);
    text[used + addressLength] = ';';
    text[used + addressLength + 1] = '\0';
}

void ReplaceWithNoLibrary() {
    platform::LockGuard guard(session.resultLock);
    std::memset(session.resultText, 0, sizeof session.resultText);
    std::memcpy(session.resultText, "No Wirex.dll", sizeof "No Wirex.dll");
}

void FinishResultText() {
    char* text = session.resultText;
    size_t used = strnlen(text, sizeof session.resultText - 1);
    text[used] = '\0';
    if (used == 0) {
        std::memcpy(text, "OK", sizeof "OK");
        return;
    }
    if (text[used - 1] == ';') text[used - 1] = '\0';
}

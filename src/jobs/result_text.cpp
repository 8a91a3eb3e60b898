/*
 * Collects the outcome of a send job in one fixed buffer. The sink turns each finished scale's
 * event into an append or a replacement under the lock, and Finish then closes the text once the
 * workers are done.
 */
#include "jobs/result_text.h"

#include <cstring>

#include "events/scale_outcome.h"
#include "kestrolan.h"

void ResultText::Clear() {
    platform::LockGuard guard(lock_);
    std::memset(text, 0, sizeof text);
    libraryMissing_ = false;
}

void ResultText::AppendFailedScale(const char* ipAddress) {
    const char* address = ipAddress ? ipAddress : "";
    size_t addressLength = strnlen(address, kResultAddressLength);
    platform::LockGuard guard(lock_);
    // With 806 characters used, a 12-character address and its ";" end at 819 and still fit; with
    // 807 used the entry is dropped.
    size_t used = strnlen(text, sizeof text - 1);
    // The entry and its ";" must fit before the terminator.
    if (used + addressLength + 1 > sizeof text - 1) return;
    std::memcpy(text + used, address, addressLength);
    text[used + addressLength] = ';';
    text[used + addressLength + 1] = '\0';
}

void ResultText::ReplaceWithNoLibrary() {
    platform::LockGuard guard(lock_);
    std::memset(text, 0, sizeof text);
    // The size of the literal includes its terminator.
    std::memcpy(text, "No Wirex.dll", sizeof "No Wirex.dll");
    libraryMissing_ = true;
}

void ResultText::Finish() {
    size_t used = strnlen(text, sizeof text - 1);
    text[used] = '\0';
    if (used == 0) {
        std::memcpy(text, "OK", sizeof "OK");
        return;
    }
    // "A;B;" becomes "A;B".
    if (text[used - 1] == ';') text[used - 1] = '\0';
}

void ResultTextSink::OnEvent(const JobEvent& event) {
    if (event.kind != JobEventKind::ScaleFinished || !event.outcome) return;
    switch (event.outcome->result) {
    case ScaleResult::Ok:
        return;
    case ScaleResult::NoLibrary:
        result_.ReplaceWithNoLibrary();
        return;
    default:
        result_.AppendFailedScale(event.scale ? event.scale->IpAddress : "");
        return;
    }
}

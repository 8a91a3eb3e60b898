/*
 * Registers and removes the agent's source under the Application log's registry key, and writes
 * events through a handle that EventLog holds from construction to destruction. Adding and
 * removing build the same path with SourceKey, so both need the same source name.
 */
#include "agent/service/event_log_win32.h"

namespace serve {

namespace {

std::string SourceKey(const std::string& source) {
    return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source;
}

} // namespace

bool AddEventSource(const std::string& source, const std::string& program, std::string* error) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        *error = "cannot register the event log source " + source;
        return false;
    }
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size counts the terminating null, which registry strings must include. The second value
    // is written only if the first succeeded, and the key is closed either way before the result
    // is reported.
    const bool set =
        RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(program.c_str()),
                       static_cast<DWORD>(program.size() + 1)) == ERROR_SUCCESS &&
        RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                       sizeof types) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!set) *error = "cannot register the event log source " + source;
    return set;
}

void RemoveEventSource(const std::string& source) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, SourceKey(source).c_str());
}

EventLog::EventLog(const std::string& source)
    : source_(RegisterEventSourceA(nullptr, source.c_str())) {}

EventLog::~EventLog() {
    if (source_) DeregisterEventSource(source_);
}

void EventLog::Write(WORD type, const std::string& text) {
    // Registering can fail and leave a null handle; the text is then dropped.
    if (!source_) return;
    const char* strings[1] = {text.c_str()};
    ReportEventA(source_, type, 0, kAgentEventId, nullptr, 1, 0, strings, nullptr);
}

} // namespace serve

// The agent's source in the Windows event log (Application): registered by "service install"
// with kestrolan.exe as its message file (one message, "%1", so that every event reads as the
// whole text it was written with), removed by "service uninstall".
#pragma once

#include <windows.h>

#include <string>

namespace serve {

constexpr DWORD kAgentEventId = 1; // KESTROLAN_EVENT_TEXT of event_messages.mc

bool AddEventSource(const std::string& source, const std::string& program, std::string* error);
void RemoveEventSource(const std::string& source);

class EventLog {
  public:
    explicit EventLog(const std::string& source);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void Information(const std::string& text) { Write(EVENTLOG_INFORMATION_TYPE, text); }
    void Warning(const std::string& text) { Write(EVENTLOG_WARNING_TYPE, text); }
    void Error(const std::string& text) { Write(EVENTLOG_ERROR_TYPE, text); }

  private:
    void Write(WORD type, const std::string& text);
    HANDLE source_;
};

} // namespace serve

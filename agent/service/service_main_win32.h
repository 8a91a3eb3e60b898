// The agent run by the Service Control Manager ("kestrolan service run", which only the manager
// starts): the service's main, its status with wait hints while it starts and stops, and its
// stop and shutdown controls, which end the agent as SIGTERM does on POSIX.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "agent/service/event_log_win32.h"

namespace serve {

// What the agent's run sees of the service around it (on the service's own thread).
class ServiceSession {
  public:
    ServiceSession(SERVICE_STATUS_HANDLE handle, const std::string& name);
    ~ServiceSession();

    // The agent serves: the manager may now send stop and shutdown.
    void Running();
    // Blocks until a stop or a shutdown came; returns which. From then on the manager sees the
    // service stopping, its checkpoint moving, until the session ends.
    std::string WaitForStop();
    // The session's end: the service is stopped, with the run's exit code.
    void Stopped(int exitCode);
    EventLog& Log() { return log_; }

    // From the control handler's thread.
    void Control(DWORD control);

  private:
    void Report(DWORD state, DWORD waitHint);
    static DWORD WINAPI KeepStopping(void* self);

    SERVICE_STATUS_HANDLE handle_;
    EventLog log_;
    HANDLE stopEvent_;
    HANDLE stoppedEvent_;
    HANDLE ticker_ = nullptr;
    CRITICAL_SECTION lock_;
    SERVICE_STATUS status_ = {};
    const char* why_ = "asked to stop";
};

// Connects to the Service Control Manager as the service `name` and runs `run` in it; returns
// when the service has stopped. 2 with a message when the process was not started by the
// manager (a user ran "service run" in a console).
int RunAsService(const std::string& name, std::function<int(ServiceSession&)> run);

} // namespace serve

/*
 * Runs a work function as a Windows service and reports its state to the manager. RunAsService
 * keeps the name and the function in globals and enters the dispatcher, which has ServiceMain
 * build the session, run the work and report its end. A stop request passes through OnControl to
 * the session and wakes the work waiting in WaitForStop; a ticker thread then renews the
 * stop-pending report until Stopped is called. A lock guards the status these threads share.
 */
#include "agent/service/service_main_win32.h"

#include <cstdio>

namespace serve {

namespace {

constexpr DWORD kStartWaitHint = 30000;
// The agent's stop cancels the running job: each worker ends within a register and its closing
// pause. The hint is renewed every tick while it does.
constexpr DWORD kStopWaitHint = 10000;
constexpr DWORD kStopTickMilliseconds = 2000;

// The dispatcher calls the service's main with no way to pass our state: it lives here for the
// one service a process runs.
std::string serviceName;
std::function<int(ServiceSession&)> serviceRun;
int serviceExit = 0;

// The running service's session, for the control handler. The manager sends no stop before
// the service accepts one (once it runs), by which time the session exists.
ServiceSession* volatile currentSession = nullptr;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN)
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (currentSession) currentSession->Control(control);
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, char**) {
    SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExA(serviceName.c_str(), OnControl, nullptr);
    if (!handle) {
        serviceExit = 1;
        return;
    }
    ServiceSession session(handle, serviceName);
    currentSession = &session;
    // Stored before Stopped is called, because the dispatcher may return, and RunAsService read
    // the value, as soon as the stop is reported.
    serviceExit = serviceRun ? serviceRun(session) : 1;
    session.Stopped(serviceExit);
    currentSession = nullptr;
}

} // namespace

ServiceSession::ServiceSession(SERVICE_STATUS_HANDLE handle, const std::string& name)
    : handle_(handle), log_(name), stopEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      stoppedEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    // The lock must exist before the first Report. Both events are manual-reset and stay set, so a
    // stop that comes before WaitForStop is not lost.
    InitializeCriticalSection(&lock_);
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    Report(SERVICE_START_PENDING, kStartWaitHint);
}

ServiceSession::~ServiceSession() {
    SetEvent(stoppedEvent_);
    if (ticker_) {
        WaitForSingleObject(ticker_, INFINITE);
        CloseHandle(ticker_);
    }
    CloseHandle(stopEvent_);
    CloseHandle(stoppedEvent_);
    DeleteCriticalSection(&lock_);
}

void ServiceSession::Report(DWORD state, DWORD waitHint) {
    EnterCriticalSection(&lock_);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    // Repeating a pending state counts up to show progress: three stop-pending reports in a row
    // give 1, 2, 3, and running sets 0.
    status_.dwCheckPoint = pending && status_.dwCurrentState == state ? status_.dwCheckPoint + 1
                           : pending                                  ? 1
                                                                      : 0;
    status_.dwCurrentState = state;
    status_.dwWaitHint = pending ? waitHint : 0;
    status_.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    SetServiceStatus(handle_, &status_);
    LeaveCriticalSection(&lock_);
}

void ServiceSession::Running() {
    Report(SERVICE_RUNNING, 0);
}

void ServiceSession::Control(DWORD control) {
    // The reason is stored and the pending state reported before the event is set: the woken
    // thread reads why_ and may soon report SERVICE_STOPPED, which a later pending report would
    // overwrite.
    why_ = control == SERVICE_CONTROL_SHUTDOWN ? "the system shuts down" : "asked to stop";
    Report(SERVICE_STOP_PENDING, kStopWaitHint);
    SetEvent(stopEvent_);
}

DWORD WINAPI ServiceSession::KeepStopping(void* self) {
    ServiceSession* session = static_cast<ServiceSession*>(self);
    // The wait is also the pause between reports: a time-out means another report, and the event
    // ends the thread.
    while (WaitForSingleObject(session->stoppedEvent_, kStopTickMilliseconds) == WAIT_TIMEOUT)
        session->Report(SERVICE_STOP_PENDING, kStopWaitHint);
    return 0;
}

std::string ServiceSession::WaitForStop() {
    WaitForSingleObject(stopEvent_, INFINITE);
    ticker_ = CreateThread(nullptr, 0, KeepStopping, this, 0, nullptr);
    return why_;
}

void ServiceSession::Stopped(int exitCode) {
    // The ticker is ended and waited for first, so that it cannot report stop-pending after
    // SERVICE_STOPPED.
    SetEvent(stoppedEvent_);
    if (ticker_) {
        WaitForSingleObject(ticker_, INFINITE);
        CloseHandle(ticker_);
        ticker_ = nullptr;
    }
    EnterCriticalSection(&lock_);
    // An exit code of 3 goes out as ERROR_SERVICE_SPECIFIC_ERROR with 3 beside it, which the
    // manager can tell from a normal stop.
    status_.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status_.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
    LeaveCriticalSection(&lock_);
    Report(SERVICE_STOPPED, 0);
}

int RunAsService(const std::string& name, std::function<int(ServiceSession&)> run) {
    serviceName = name;
    serviceRun = std::move(run);
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(serviceName.c_str()), ServiceMain},
                                    {nullptr, nullptr}};
    // Blocks until the service has stopped. The connect error below means that the manager did not
    // start this process, as when it is run from a console.
    if (!StartServiceCtrlDispatcherA(table)) {
        if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::fprintf(stderr, "kestrolan: service run: only the Service Control Manager "
                                 "starts this; run \"kestrolan serve\" in a console, or "
                                 "\"kestrolan service start\"\n");
            return 2;
        }
        std::fprintf(stderr,
                     "kestrolan: service run: cannot reach the Service Control Manager "
                     "(%lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    return serviceExit;
}

} // namespace serve

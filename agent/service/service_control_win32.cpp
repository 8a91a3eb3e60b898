/*
 * Carries out the service commands against the Service Control Manager. Apart from installing, the
 * operations go through OpenOurService, which refuses a service whose registered command line is
 * not the agent's, so a foreign service of the same name is left alone. Installing refuses a name
 * that is taken and registers the command line that this check later recognises. Starting and
 * stopping poll the state until it is reached or the time runs out. Handles close themselves
 * through ServiceHandle.
 */
#include "agent/service/service_control_win32.h"

#include <windows.h>

#include <memory>

#include "agent/service/event_log_win32.h"
#include "agent/service/service_command_line.h"

namespace serve {

namespace {

constexpr DWORD kWaitMilliseconds = 60000;
constexpr char kDescription[] =
    "Kestrolan shop agent: keeps the scales current with the items file and shows them on a "
    "dashboard in the browser.";

// IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are given for
// them. The line break and full stop at the end are cut so that the text fits inside a sentence:
// on an English system code 5 gives "Access is denied (5)". A code without a text gives "system
// error" and its number.
std::string SystemText(DWORD code) {
    char text[512] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return (message.empty() ? "system error" : message) + " (" + std::to_string(code) + ")";
}

struct HandleClosing {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer<SC_HANDLE>::type, HandleClosing>;

// True only when the group is enabled in the caller's token: for an administrator whose console is
// not elevated, UAC keeps the group for denying only, and the answer is false. A failed lookup
// also counts as not being an administrator.
bool IsAdministrator() {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL member = FALSE;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
    return CheckTokenMembership(nullptr, sid, &member) && member;
}

// The manager, asked for what changing a service needs; null with the exit code and message.
ServiceHandle OpenManager(DWORD access, int* code, std::string* message) {
    // Ordinary users may connect, and OpenOurService asks for no more than that, so the check is
    // made only for wider access.
    if (access != SC_MANAGER_CONNECT && !IsAdministrator()) {
        *code = kServiceNotAdministrator;
        *message = "not an administrator: run this from a console opened as administrator";
        return nullptr;
    }
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, access));
    if (!manager) {
        const DWORD error = GetLastError();
        *code = error == ERROR_ACCESS_DENIED ? kServiceNotAdministrator : kServiceSystemError;
        *message = "cannot open the Service Control Manager: " + SystemText(error);
    }
    return manager;
}

// Empty when the configuration cannot be read. IsAgentCommandLine refuses an empty line, so such a
// service is treated as not ours.
std::string CommandLineOf(SC_HANDLE service) {
    DWORD size = 0;
    // The first call has no buffer and fails by design, leaving the needed size in `size`. The
    // path lies inside the buffer, so it is copied into the returned string before the buffer is
    // freed.
    QueryServiceConfigA(service, nullptr, 0, &size);
    if (size == 0) return "";
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.get());
    if (!QueryServiceConfigA(service, config, size, &size) || !config->lpBinaryPathName) return "";
    return config->lpBinaryPathName;
}

// Our service of that name, opened for `access`; null with the exit code and message.
ServiceHandle OpenOurs(SC_HANDLE manager, const std::string& name, DWORD access, int* code,
                       std::string* message) {
    // The right to read the configuration is added to what the caller asks for, because the check
    // below needs the command line.
    ServiceHandle service(OpenServiceA(manager, name.c_str(), access | SERVICE_QUERY_CONFIG));
    if (!service) {
        const DWORD error = GetLastError();
        *code = error == ERROR_SERVICE_DOES_NOT_EXIST ? kServiceMissing
                : error == ERROR_ACCESS_DENIED        ? kServiceNotAdministrator
                                                      : kServiceSystemError;
        *message = error == ERROR_SERVICE_DOES_NOT_EXIST
                       ? "no service named " + name
                       : "cannot open the service " + name + ": " + SystemText(error);
        return nullptr;
    }
    // Checked before the handle is given out, so a caller cannot stop or delete a foreign service
    // through it; returning null closes the handle.
    if (!IsAgentCommandLine(CommandLineOf(service.get()))) {
        *code = kServiceNotOurs;
        *message = "the service " + name + " is not a Kestrolan agent (its program is " +
                   CommandLineOf(service.get()) + "): left alone";
        return nullptr;
    }
    return service;
}

// The manager and our service `name` in it, opened for `access`; false with the exit code and
// message.
struct OpenedService {
    ServiceHandle manager;
    ServiceHandle service;
};
bool OpenOurService(const std::string& name, DWORD access, OpenedService* opened, int* code,
                    std::string* message) {
    opened->manager = OpenManager(SC_MANAGER_CONNECT, code, message);
    if (!opened->manager) return false;
    opened->service = OpenOurs(opened->manager.get(), name, access, code, message);
    return opened->service != nullptr;
}

const char* StateName(DWORD state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "starting";
    case SERVICE_STOP_PENDING:
        return "stopping";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_CONTINUE_PENDING:
        return "continuing";
    case SERVICE_PAUSE_PENDING:
        return "pausing";
    case SERVICE_PAUSED:
        return "paused";
    default:
        return "in an unknown state";
    }
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
    DWORD size = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                                sizeof *status, &size) != 0;
}

// Waits until the service is in `wanted` or leaves the pending state it is in.
DWORD WaitForState(SC_HANDLE service, DWORD wanted) {
    // Zeroed, so that if the very first query fails the result is 0, which is no service state and
    // which StateName calls unknown.
    SERVICE_STATUS_PROCESS status = {};
    // The unsigned difference stays right when the tick counter wraps to 0 after about 49.7 days:
    // from 0xFFFFFF00 to 0x00000100 it gives 512 ms.
    const DWORD begun = GetTickCount();
    while (QueryStatus(service, &status) && status.dwCurrentState != wanted &&
           GetTickCount() - begun < kWaitMilliseconds) {
        // A service that was asked to start and is stopped again has already failed, so waiting
        // out the minute would gain nothing.
        if (status.dwCurrentState == SERVICE_STOPPED && wanted == SERVICE_RUNNING) break;
        Sleep(250);
    }
    return status.dwCurrentState;
}

// 0 once stopped; else the exit code, with the message.
int StopAndWait(SC_HANDLE service, std::string* message) {
    SERVICE_STATUS_PROCESS status = {};
    if (QueryStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED) return 0;
    SERVICE_STATUS plain = {};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &plain)) {
        const DWORD error = GetLastError();
        // The service may have stopped between the query and the request. That is no failure, and
        // the wait below then finds it stopped at its first query.
        if (error != ERROR_SERVICE_NOT_ACTIVE) {
            *message = "cannot stop it: " + SystemText(error);
            return error == ERROR_ACCESS_DENIED ? kServiceNotAdministrator : kServiceSystemError;
        }
    }
    const DWORD state = WaitForState(service, SERVICE_STOPPED);
    if (state != SERVICE_STOPPED) {
        *message = std::string("asked to stop, it is still ") + StateName(state);
        return kServiceSystemError;
    }
    return 0;
}

// Restart after 10 s, 30 s, then 60 s; also after an exit with an error, not only after a crash.
// "" or a warning.
std::string SetRecovery(SC_HANDLE service) {
    // The delays are in milliseconds. The manager repeats the last action once the list is used
    // up, so a fourth failure within the reset period also waits 60 s.
    SC_ACTION actions[3] = {
        {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 30000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSA failure = {};
    failure.dwResetPeriod = 24 * 60 * 60; // a day without failures starts the count again
    failure.cActions = 3;
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        return "\nwarning: the restart on failure was not set: " + SystemText(GetLastError());
    // Without this flag the actions apply only when the process ends without reporting
    // SERVICE_STOPPED; with it, a stop reported with a non-zero exit code counts too.
    SERVICE_FAILURE_ACTIONS_FLAG flag = {TRUE};
    ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
    return "";
}

} // namespace

void KeepRecovery(const std::string& name) {
    OpenedService opened;
    int code = 0;
    std::string message;
    if (OpenOurService(name, SERVICE_CHANGE_CONFIG, &opened, &code, &message))
        SetRecovery(opened.service.get());
}

int InstallAgentService(const std::string& name, const std::string& program,
                        const std::vector<std::string>& arguments, std::string* message) {
    int code = kServiceDone;
    ServiceHandle manager =
        OpenManager(SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT, &code, message);
    if (!manager) return code;
    ServiceHandle existing(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    if (existing) {
        *message = "a service named " + name + " exists already (" + CommandLineOf(existing.get()) +
                   "): uninstall it or give another --name";
        return kServiceNameTaken;
    }
    const std::string commandLine = ServiceCommandLine(program, name, arguments);
    // Display names must be unique as well, so any other name becomes part of it: Shop2 gives
    // "Kestrolan agent Shop2".
    const std::string display = name == "Kestrolan" ? "Kestrolan agent" : "Kestrolan agent " + name;
    ServiceHandle service(
        CreateServiceA(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        const DWORD error = GetLastError();
        *message = "cannot register the service " + name + ": " + SystemText(error);
        // The name can still be taken between the check above and the creation, and a display name
        // in use has an error of its own; both count as taken.
        return error == ERROR_SERVICE_EXISTS || error == ERROR_DUPLICATE_SERVICE_NAME
                   ? kServiceNameTaken
               : error == ERROR_ACCESS_DENIED ? kServiceNotAdministrator
                                              : kServiceSystemError;
    }
    SERVICE_DESCRIPTIONA description = {const_cast<char*>(kDescription)};
    ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    // From here on the service is registered, so a failure to set the recovery or the event source
    // becomes a warning and the install still counts as done.
    std::string warnings = SetRecovery(service.get());
    std::string error;
    if (!AddEventSource(name, program, &error)) warnings += "\nwarning: " + error;
    *message = "installed the service " + name + ": " + commandLine + warnings;
    return kServiceDone;
}

int UninstallAgentService(const std::string& name, std::string* message) {
    // OpenOurService only asks the manager for a connection, which passes by OpenManager's
    // administrator check, so it is made here.
    if (!IsAdministrator()) {
        *message = "not an administrator: run this from a console opened as administrator";
        return kServiceNotAdministrator;
    }
    int code = kServiceDone;
    OpenedService opened;
    // All rights are asked for in one open, so a missing right to delete shows before the service
    // has been stopped.
    if (!OpenOurService(name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE, &opened, &code,
                        message))
        return code;
    SC_HANDLE service = opened.service.get();
    if (int stopCode = StopAndWait(service, message)) {
        *message = "the service " + name + " was not removed: " + *message;
        return stopCode;
    }
    // This marks the service for deletion; the manager drops the entry once the last open handle
    // to it closes, the one in `opened` included.
    if (!DeleteService(service)) {
        *message = "cannot remove the service " + name + ": " + SystemText(GetLastError());
        return kServiceSystemError;
    }
    // Left until the deletion was accepted, so that a service that stays keeps its event source.
    RemoveEventSource(name);
    *message = "removed the service " + name;
    return kServiceDone;
}

int StartAgentService(const std::string& name, std::string* message) {
    int code = kServiceDone;
    OpenedService opened;
    if (!OpenOurService(name, SERVICE_START | SERVICE_QUERY_STATUS, &opened, &code, message))
        return code;
    SC_HANDLE service = opened.service.get();
    if (!StartServiceA(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        const DWORD error = GetLastError();
        *message = "cannot start the service " + name + ": " + SystemText(error);
        return error == ERROR_ACCESS_DENIED ? kServiceNotAdministrator : kServiceSystemError;
    }
    const DWORD state = WaitForState(service, SERVICE_RUNNING);
    if (state != SERVICE_RUNNING) {
        *message = "the service " + name + " did not start (it is " + StateName(state) +
                   "): the Application event log says why";
        return kServiceSystemError;
    }
    *message = "the service " + name + " is running";
    return kServiceDone;
}

int StopAgentService(const std::string& name, std::string* message) {
    int code = kServiceDone;
    OpenedService opened;
    if (!OpenOurService(name, SERVICE_STOP | SERVICE_QUERY_STATUS, &opened, &code, message))
        return code;
    // StopAndWait leaves only a fragment, such as "asked to stop, it is still running", so the
    // service's name is put before it.
    if (int stopCode = StopAndWait(opened.service.get(), message)) {
        *message = "the service " + name + ": " + *message;
        return stopCode;
    }
    *message = "the service " + name + " is stopped";
    return kServiceDone;
}

int AgentServiceStatus(const std::string& name, std::string* message) {
    int code = kServiceDone;
    OpenedService opened;
    if (!OpenOurService(name, SERVICE_QUERY_STATUS, &opened, &code, message)) return code;
    SC_HANDLE service = opened.service.get();
    SERVICE_STATUS_PROCESS status = {};
    if (!QueryStatus(service, &status)) {
        *message = "cannot ask the service " + name + ": " + SystemText(GetLastError());
        return kServiceSystemError;
    }
    *message = "the service " + name + " is " + StateName(status.dwCurrentState);
    if (status.dwCurrentState == SERVICE_RUNNING)
        *message += " (process " + std::to_string(status.dwProcessId) + ")";
    *message += "\ncommand line: " + CommandLineOf(service);
    // A service that is starting, stopping or paused also gives kServiceNotRunning (3); the
    // message tells which it is.
    return status.dwCurrentState == SERVICE_RUNNING ? kServiceDone : kServiceNotRunning;
}

} // namespace serve

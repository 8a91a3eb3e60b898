// The agent's entry in the Service Control Manager: install, uninstall, start, stop and status
// of a service by its name. Each returns an exit code of kestrolan (ServiceExit) and leaves the
// message for the user in `message`.
#pragma once

#include <string>
#include <vector>

namespace serve {

enum ServiceExit {
    kServiceDone = 0,
    kServiceSystemError = 1, // the system refused: the message gives its reason
    kServiceNotRunning = 3,  // status: installed, not running
    kServiceNotAdministrator = 4,
    kServiceNameTaken = 5, // install: a service of that name exists already
    kServiceNotOurs = 6,   // a service of that name that kestrolan did not install
    kServiceMissing = 7,   // no service of that name
};

// Registers `program` (absolute) as the service `name`: automatic start, its description,
// restart on failure after 10 s, 30 s and 60 s, started with "service run --name NAME" and
// `arguments` (the serve options, already absolute); and the event log source of that name.
int InstallAgentService(const std::string& name, const std::string& program,
                        const std::vector<std::string>& arguments, std::string* message);
// Stops the service when it runs, then deletes it and its event log source.
int UninstallAgentService(const std::string& name, std::string* message);
// Start and stop wait until the service runs, or has stopped (60 s at most).
int StartAgentService(const std::string& name, std::string* message);
int StopAgentService(const std::string& name, std::string* message);
// Sets the restart on failure of our service `name` (an installer that registered it could not):
// run by the service itself at its start.
void KeepRecovery(const std::string& name);
// Its state, process and command line.
int AgentServiceStatus(const std::string& name, std::string* message);

} // namespace serve

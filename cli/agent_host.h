// What runs the shop agent around it: "serve" in a console (messages on standard error, stopped
// by a signal or Ctrl-C) or the Windows service (messages in the event log, stopped by the
// Service Control Manager). Both run the same agent through RunAgent.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/job_history.h"

namespace cli {

struct AgentHost {
    // A message about the agent (without the "kestrolan serve: " that a console adds).
    std::function<void(const std::string& message)> say;
    // What the agent says while it runs (its jobs, files it waits for); `say` when not set.
    std::function<void(const std::string& line)> log;
    // Start without readable files and wait for them, as --wait-for-files does (a service
    // registered before the shop's files are there).
    bool waitForFiles = false;
    // The agent serves; the lines say where and from which files.
    std::function<void(const std::vector<std::string>& lines)> serving;
    // Blocks until the agent is to stop; returns why ("SIGTERM", "stop"...).
    std::function<std::string()> waitForStop;
    // After each job, once its report is kept (on the agent's job thread).
    std::function<void(const serve::JobRecord& job)> jobDone;
};

// Parses the serve options, runs the agent until the host says stop, and returns the exit code.
int RunAgent(const std::vector<std::string>& arguments, const AgentHost& host);

// The serve options checked as serve takes them, with every path among them made absolute (a
// service starts in another folder). 0, or the usage exit code after a message.
int AbsoluteServeArguments(const std::vector<std::string>& arguments,
                           std::vector<std::string>* absolute);

} // namespace cli

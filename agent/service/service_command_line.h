// The command line that the Service Control Manager starts the agent with: the program, then
// "service run --name NAME", then the serve options. Written and read by these two functions
// alone, so that "is this service ours?" is asked of exactly what install wrote.
#pragma once

#include <string>
#include <vector>

namespace serve {

// One argument as the Windows C runtime splits a command line back (CommandLineToArgvW's
// rules): quoted when it is empty or holds a blank or a quote, backslashes doubled before a
// quote.
std::string QuoteArgument(const std::string& argument);

// "PROGRAM" service run --name NAME ARGUMENTS...
std::string ServiceCommandLine(const std::string& program, const std::string& name,
                               const std::vector<std::string>& arguments);

// True when `commandLine` starts a kestrolan program (kestrolan.exe, any folder, any case) with
// "service run": a service that install made.
bool IsAgentCommandLine(const std::string& commandLine);

} // namespace serve

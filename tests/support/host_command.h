// Runs the kestrolan command-line host as a separate process, from the test's folder, and reads
// what it printed.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#if !defined(KESTROLAN_SYSTEM_GIVES_EXIT_CODE)
#include <sys/wait.h>
#endif

namespace support {

// Runs `program arguments` with its standard output in `outputFile`; returns its exit code.
inline int RunHost(const std::string& program, const std::string& arguments,
                   const std::string& outputFile = "host.out") {
    int status = std::system(("\"" + program + "\" " + arguments + " > " + outputFile).c_str());
#if defined(KESTROLAN_SYSTEM_GIVES_EXIT_CODE)
    return status; // the Windows run time hands back the exit code itself
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// What the host printed, with the CR of every line end taken out.
inline std::string HostOutput(const std::string& outputFile = "host.out") {
    std::ifstream in(outputFile, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string out = all.str();
    for (size_t cr; (cr = out.find('\r')) != std::string::npos;)
        out.erase(cr, 1);
    return out;
}

} // namespace support

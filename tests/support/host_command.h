// Runs the kestrolan command-line host as a separate process, from the test's folder, and reads
// what it printed.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN // no winsock.h: the tests' scales include winsock2.h
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdlib>
#include <sys/wait.h>
#endif

namespace support {

#if defined(_WIN32)
namespace host_command_detail {

inline HANDLE OpenForChild(const std::string& path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace host_command_detail
#endif

// Runs `program arguments` with its standard output in `outputFile` and, when `errorFile` is
// given, its standard error there (else the test's own); returns its exit code, -1 when it could
// not be run. On Windows the host is started directly, without a command interpreter between:
// one process less to start under load, and a failure to start says why.
inline int RunHost(const std::string& program, const std::string& arguments,
                   const std::string& outputFile = "host.out", const std::string& errorFile = "") {
#if defined(_WIN32)
    using host_command_detail::OpenForChild;
    HANDLE out = OpenForChild(outputFile);
    HANDLE err = errorFile.empty() ? GetStdHandle(STD_ERROR_HANDLE) : OpenForChild(errorFile);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "RunHost: cannot create %s or %s (error %lu)\n", outputFile.c_str(),
                     errorFile.c_str(), GetLastError());
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        return -1;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::string commandLine = "\"" + program + "\" " + arguments;
    PROCESS_INFORMATION process = {};
    int code = -1;
    // A host that did not start ran none of the library's code, so starting it again tests
    // nothing twice; every failure is printed.
    bool started = false;
    for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
        started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &process) != 0;
        if (!started) {
            std::fprintf(stderr, "RunHost: %s did not start (error %lu, attempt %d of 3)\n",
                         commandLine.c_str(), GetLastError(), attempt);
            Sleep(200);
        }
    }
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0;
        if (GetExitCodeProcess(process.hProcess, &exitCode)) {
            code = int(exitCode);
            if (exitCode > 255)
                std::fprintf(stderr, "RunHost: %s ended with 0x%08lX\n", commandLine.c_str(),
                             exitCode);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    if (!errorFile.empty()) CloseHandle(err);
    return code;
#else
    std::string command = "\"" + program + "\" " + arguments + " > " + outputFile;
    if (!errorFile.empty()) command += " 2> " + errorFile;
    int status = std::system(command.c_str());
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

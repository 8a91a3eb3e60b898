// The subcommands of the kestrolan host. Each subcommand (or group of them) lives in a file of
// its own, parses its arguments with an option table (options.h) and adds its entry to the list
// in main.cpp.
#pragma once

#include <string>
#include <vector>

#include "config/configured_files.h"
#include "config/scales_ini.h"
#include "options.h"

namespace cli {

struct Command {
    const char* name;
    const char* summary;
    // Runs with the arguments after the subcommand's name; returns the exit code.
    int (*run)(const std::vector<std::string>& arguments);
    void (*help)();
};

// Subcommand tables (one per file).
extern const Command kRegistersCommand;
extern const Command kRegisters2Command;
extern const Command kReceiveCommand;
extern const Command kDataSendCommand;
extern const Command kDataSend2Command;
extern const Command kDataSend3Command;
extern const Command kItemsCommand;
extern const Command kItems2Command;
extern const Command kImageCommand;
extern const Command kSyncCommand;
extern const Command kCheckCommand;
extern const Command kDecodeCommand;
extern const Command kStatusCommand;
extern const Command kServeCommand;
extern const Command kServiceCommand;
extern const Command kChainCommand;

// --- shared helpers ---------------------------------------------------------------------------

// A whole decimal number in the int32 range.
bool ParseInt(const std::string& text, int* value);
// The lines of a text file, CR LF or LF, without their line ends; blank lines are dropped. False
// when the path is no file that can be read (a folder among them).
bool ReadLines(const std::string& path, std::vector<std::string>* lines);
// Prints the result text on its own line; exit code 0 only for "OK".
int ReportResult(const char* result);
// Why the configured job that just ran sent nothing, from the library's report of it ("" when
// it read something to send).
std::string NothingReadReason();

// The scales INI of a command (--ini), read with the configured files' reader. 0 when it names
// scales; else the message is printed, naming the file, and the exit code returned: 2 for a
// path over the limit, 1 for an INI that gives no scales (missing, a folder, scales=0): a
// command that would send to or ask no scale does nothing and says so.
int ReadCommandIni(const char* command, const std::string& path, ScalesIni* ini);
int ReadCommandIni(const std::string& path, ScalesIni* ini);

// Prints "kestrolan: COMMAND: <why>" and returns 2 when a path of `files` is one the library
// would not read (over the limit); 0 otherwise.
int RefuseFilesProblem(const char* command, const ConfiguredFiles& files);
// The same for one path that the configured files' reader is to read.
int RefusePath(const char* command, const std::string& path);

// Said after the options of every command that runs a job.
extern const char* const kCtrlCHelp;

} // namespace cli

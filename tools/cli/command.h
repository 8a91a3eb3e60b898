// The subcommands of the kestrolan host. Each group of subcommands lives in a file of its own
// and adds its entries to the table in main.cpp.
#pragma once

#include <string>
#include <vector>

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

// --- shared helpers ---------------------------------------------------------------------------

// Prints "kestrolan: <message>" to standard error; returns the usage exit code 2.
int UsageError(const std::string& message);
// A whole decimal number in the int32 range.
bool ParseInt(const std::string& text, int* value);
// The lines of a text file, CR LF or LF, without their line ends; blank lines are dropped.
bool ReadLines(const std::string& path, std::vector<std::string>* lines);
// Why the configured job that just ran sent nothing, from the library's report of it ("" when
// it read something to send).
std::string NothingReadReason();
// Prints the result text on its own line; exit code 0 only for "OK".
int ReportResult(const char* result);

// Options that every send subcommand understands: what the host shows and keeps of the job.
struct SendOptions {
    std::string reportPath; // "--report FILE": the job's JSON report is written there
    bool quiet = false;     // "--quiet": no progress on standard error
};
// Consumes option `arguments[*at]` (and its value) when it is one of the send options; returns
// 1 when consumed, 0 when not one of them, -1 after a usage error (already printed).
int TakeSendOption(const std::vector<std::string>& arguments, size_t* at, SendOptions* options);
extern const char* const kSendOptionsHelp;

// Options that every send subcommand reading the scales INI file understands, the send options
// among them.
struct ScaleOptions {
    SendOptions send;
    std::string iniPath = "kestrolanScales.ini";
    bool showWindowGiven = false;
    int showWindow = 0;
    bool closeTimeGiven = false;
    int closeTime = 0;
};
// Consumes option `arguments[*at]` (and its value) when it is one of the scale options;
// returns 1 when consumed, 0 when not one of them, -1 after a usage error (already printed).
int TakeScaleOption(const std::vector<std::string>& arguments, size_t* at, ScaleOptions* options);
extern const char* const kScaleOptionsHelp;
// The arguments of a send subcommand that takes the scale options and one file (`what` names
// it in messages: "registers", "image"...). 0 when they parse, else the exit code 2 (the
// message is already printed).
int ParseScaleOptionsAndFile(const std::vector<std::string>& arguments, const char* what,
                             ScaleOptions* options, std::string* path);

} // namespace cli

// The options of a command as one table: each entry names the option, the value it takes, its
// help and where its value goes. The same table parses the arguments and prints the options
// part of --help, so a command takes exactly the options its help lists, and every usage error
// has one wording.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct Option {
    std::string name;  // "--report"
    std::string value; // what the value is ("FILE"); empty for a switch
    std::string help;  // its lines, "\n" between them
    // Takes the value ("" for a switch); returns "" or why the value is refused.
    std::function<std::string(const std::string& value)> take;
};
using OptionTable = std::vector<Option>;

Option Switch(const char* name, const char* help, bool* target);
Option Text(const char* name, const char* value, const char* help, std::string* target);
// A whole number from `low` to `high`; `given` (when not null) is set once it is.
Option Number(const char* name, const char* value, const char* help, int* target, int low, int high,
              bool* given = nullptr);

// Gives the option `name` of the table another help text (a command whose use of a shared
// option says more).
void SetHelp(OptionTable& table, const char* name, const char* help);

// Prints "kestrolan: COMMAND: MESSAGE (try kestrolan COMMAND --help)" (without a command:
// "kestrolan: MESSAGE (try kestrolan --help)") to standard error; returns the usage exit code 2.
int UsageError(const std::string& command, const std::string& message);

// Takes the options of `table` from `arguments`, anywhere among them, and leaves the rest in
// `operands` ("--" ends the options). 0, or 2 after a usage error (already printed).
int ParseArguments(const char* command, const OptionTable& table,
                   const std::vector<std::string>& arguments, std::vector<std::string>* operands);
// As ParseArguments for a command that takes exactly `count` operands, named `what` in the
// message.
int ParseWithOperands(const char* command, const OptionTable& table,
                      const std::vector<std::string>& arguments, size_t count, const char* what,
                      std::vector<std::string>* operands);
// As ParseArguments for a command that takes no operands.
int ParseOptions(const char* command, const OptionTable& table,
                 const std::vector<std::string>& arguments);

// Prints a command's whole help: "usage: kestrolan COMMAND [options] OPERANDS", `about`, the
// options of `table` one after another, and `after` (each part may be empty).
void PrintHelp(const char* command, const char* operands, const char* about,
               const OptionTable& table, const char* after);

// --- the options shared by commands -------------------------------------------------------

// The options of the library's later jobs (KestrolanSetOption), by the number of the option.
struct JobOptionValues {
    int values[4] = {};
    bool given[4] = {};
};
void AddJobOptions(OptionTable& table, JobOptionValues* options);
// Sets every option given for the jobs of this process. False after a refused value (already
// printed); the table's ranges make that rare.
bool ApplyJobOptions(const JobOptionValues& options);
// The connect seconds a job started now would use (the option given, else the library's).
int ConnectSeconds(const JobOptionValues& options);

// Options that every send command understands: what the host shows and keeps of the job, and
// the options of the job.
struct SendOptions {
    std::string reportPath; // "--report FILE": the job's JSON report is written there
    bool quiet = false;     // "--quiet": no progress on standard error
    JobOptionValues job;
};
void AddSendOptions(OptionTable& table, SendOptions* options);

// Options that every send command reading a scales INI file of any name understands, the send
// options among them.
struct ScaleOptions {
    SendOptions send;
    std::string iniPath = "kestrolanScales.ini";
    bool showWindowGiven = false;
    int showWindow = 0;
    bool closeTimeGiven = false;
    int closeTime = 0;
};
void AddScaleOptions(OptionTable& table, ScaleOptions* options);

// "--dry-run" of the send commands.
void AddDryRun(OptionTable& table, bool* dryRun, const char* help = nullptr);

} // namespace cli

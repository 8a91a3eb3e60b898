// "registers" and "registers2": send the registers of a text file (one a line) to the scales
// of the INI file, with RegistersSend or, with the send log ("registers --log" or
// "registers2"), RegistersSend2.
#include <cstdio>

#include "command.h"
#include "dry_run.h"
#include "job_watch.h"
#include "jobs/prepared_registers.h"
#include "kestrolan.h"

namespace cli {
namespace {

// The table from RegistersTable holds pointers to these fields, so the object must stay in place
// for as long as its table is used.
struct RegistersOptions {
    ScaleOptions scale;
    bool dryRun = false;
    bool log = false;
};

// `withLog`: the command has the "--log" switch (registers2 always logs).
OptionTable RegistersTable(RegistersOptions* o, bool withLog) {
    OptionTable table;
    AddDryRun(table, &o->dryRun);
    if (withLog)
        table.push_back(
            Switch("--log", "send through RegistersSend2, as registers2 does", &o->log));
    AddScaleOptions(table, &o->scale);
    return table;
}

// Both commands run here, and `withLog` tells them apart: true for registers, which has the --log
// switch, false for registers2, which has none. Options, file and INI are all read before RunJob,
// so a failure in one of them ends the command before any send.
int RunRegisters(const char* name, const std::vector<std::string>& arguments, bool withLog) {
    RegistersOptions o;
    std::vector<std::string> operands;
    if (int usage = ParseWithOperands(name, RegistersTable(&o, withLog), arguments, 1,
                                      "REGISTERS_FILE", &operands))
        return usage;
    const std::string& registersPath = operands[0];
    std::vector<std::string> lines;
    if (!ReadLines(registersPath, &lines)) {
        std::fprintf(stderr, "kestrolan: %s: cannot read %s (no such file, or not a file)\n", name,
                     registersPath.c_str());
        return 2;
    }
    // A file without registers is told apart from one that cannot be read: it gives 1, the code of
    // a send that did not succeed, not 2.
    if (lines.empty()) {
        std::fprintf(stderr, "kestrolan: %s: nothing was sent: no registers in %s\n", name,
                     registersPath.c_str());
        return 1;
    }
    ScalesIni ini;
    if (int code = ReadCommandIni(name, o.scale.iniPath, &ini)) return code;
    // A value from the command line wins over the INI's. The Given flags are needed because the
    // value alone does not tell whether the option was there.
    const int showWindow = o.scale.showWindowGiven ? o.scale.showWindow : ini.showWindow;
    const int closeTime = o.scale.closeTimeGiven ? o.scale.closeTime : ini.closeTime;

    std::vector<RegisterElement> elements;
    elements.reserve(lines.size());
    // The elements are made from pointers into `lines`, so `lines` must stay unchanged until the
    // dry run or the send has ended.
    for (const std::string& line : lines)
        elements.push_back(RegisterElement{line.c_str(), 0});
    // The dry run leaves before RunJob, with the same scales and elements that the send would get.
    if (o.dryRun)
        return PrintDryRun(ini.scales.data(), ini.ScaleCount(),
                           PrepareRegisterSlots(elements.data(), int32_t(elements.size())),
                           encoding::ItemLayoutHint::Auto);
    // registers without --log: true && true gives RegistersSend. registers --log: true && false
    // gives RegistersSend2. registers2: `withLog` is false, so it is RegistersSend2 whatever `log`
    // holds.
    const auto send = withLog && !o.log ? RegistersSend : RegistersSend2;
    std::string result;
    const int ran = RunJob(
        o.scale.send,
        [&] {
            return send(ini.scales.data(), ini.ScaleCount(), elements.data(),
                        static_cast<int32_t>(elements.size()), showWindow, closeTime);
        },
        &result);
    // 2 ends the command with no result printed. With 1 the result text is still printed, but the
    // exit code is 1 even when ReportResult gives 0.
    if (ran == 2) return 2;
    const int code = ReportResult(result.c_str());
    return ran == 1 ? 1 : code;
}

const char* const kRegistersFileHelp =
    "REGISTERS_FILE holds one register a line (CR LF or LF line ends; blank lines are skipped):\n"
    "the register type and body without the master address, which the library puts in front\n"
    "for each scale.\n";

const char* const kRegistersResultHelp =
    "Prints the result text (OK, the addresses of the scales that failed joined by \";\", or\n"
    "No Wirex.dll); exits 0 only for OK, 1 otherwise (also when there is nothing to send: no\n"
    "scales in the INI file, no registers in the file), 2 on usage errors and files that\n"
    "cannot be read.\n";

// The options object is there only for the table to point into. Help and parsing build the same
// table, so --log is shown just for the command that accepts it.
void Help(const char* name, const char* about, bool withLog) {
    RegistersOptions o;
    const std::string after = std::string(kCtrlCHelp) + "\n" + kRegistersResultHelp;
    const std::string text = std::string(about) + "\n" + kRegistersFileHelp;
    PrintHelp(name, "REGISTERS_FILE", text.c_str(), RegistersTable(&o, withLog), after.c_str());
}

int Registers(const std::vector<std::string>& a) {
    return RunRegisters("registers", a, true);
}
int Registers2(const std::vector<std::string>& a) {
    return RunRegisters("registers2", a, false);
}
void RegistersHelp() {
    Help("registers",
         "Sends the same registers to every scale of the INI file (RegistersSend). With --log it\n"
         "sends through RegistersSend2, as the registers2 command does: the send logs\n"
         "(Logs/SendTest) and statistics files (tmp/fich.NN) are written in the current folder\n"
         "when those folders exist, and stay on for the rest of the run.\n",
         true);
}
void Registers2Help() {
    Help("registers2",
         "Sends the same registers to every scale of the INI file and writes the send logs\n"
         "(Logs/SendTest) and statistics files (tmp/fich.NN) in the current folder, when those\n"
         "folders exist (RegistersSend2).\n",
         false);
}

} // namespace

const Command kRegistersCommand = {"registers", "send the registers of a text file", Registers,
                                   RegistersHelp};
const Command kRegisters2Command = {"registers2",
                                    "send the registers of a text file, with the send log",
                                    Registers2, Registers2Help};

} // namespace cli

// "registers" and "registers2": send the registers of a text file (one a line) to the scales
// of the INI file, with RegistersSend or, with the send log ("registers --log" or
// "registers2"), RegistersSend2.
#include <cstdio>

#include "command.h"
#include "config/configured_files.h"
#include "dry_run.h"
#include "jobs/prepared_registers.h"
#include "job_watch.h"
#include "config/scales_ini.h"
#include "kestrolan.h"

namespace cli {
namespace {

using SendFunction = const char* (*)(const ScaleConfig*, int32_t, const RegisterElement*, int32_t,
                                     int32_t, int32_t);

int RunRegisters(std::vector<std::string> arguments, SendFunction send) {
    const bool dryRun = TakeDryRun(&arguments);
    ScaleOptions options;
    std::string registersPath;
    if (int usage = ParseScaleOptionsAndFile(arguments, "registers", &options, &registersPath))
        return usage;

    std::vector<std::string> lines;
    if (!ReadLines(registersPath, &lines)) {
        std::fprintf(stderr, "kestrolan: cannot read %s\n", registersPath.c_str());
        return 2;
    }
    ScalesIni ini = ReadScalesIni(ProfilePath(options.iniPath).c_str());
    int showWindow = options.showWindowGiven ? options.showWindow : ini.showWindow;
    int closeTime = options.closeTimeGiven ? options.closeTime : ini.closeTime;

    std::vector<RegisterElement> elements;
    elements.reserve(lines.size());
    for (const std::string& line : lines)
        elements.push_back(RegisterElement{line.c_str(), 0});
    if (dryRun)
        return PrintDryRun(ini.scales.data(), ini.ScaleCount(),
                           PrepareRegisterSlots(elements.data(), int32_t(elements.size())),
                           encoding::ItemLayoutHint::Auto);
    std::string result;
    const int ran = RunJob(
        options.send,
        [&] {
            return send(ini.scales.data(), ini.ScaleCount(), elements.data(),
                        static_cast<int32_t>(elements.size()), showWindow, closeTime);
        },
        &result);
    if (ran == 2) return 2;
    const int code = ReportResult(result.c_str());
    return ran == 1 ? 1 : code;
}

void HelpText(const char* name, const char* what) {
    std::printf("usage: kestrolan %s [options] REGISTERS_FILE\n\n"
                "%s\n\n"
                "REGISTERS_FILE holds one register a line (CR LF or LF line ends; blank lines\n"
                "are skipped): the register type and body without the master address, which\n"
                "the library puts in front for each scale.\n\n"
                "options:\n"
                "  --dry-run           connect nothing: print each register as each scale would\n"
                "                      receive it, field by field\n%s\n"
                "Prints the result text (OK, the addresses of the scales that failed joined by\n"
                "\";\", or No Wirex.dll); exits 0 only for OK, 1 otherwise, 2 on usage errors.\n",
                name, what, kScaleOptionsHelp);
}

// "--log" sends through RegistersSend2, as "registers2" does.
int Registers(const std::vector<std::string>& a) {
    std::vector<std::string> rest;
    SendFunction send = RegistersSend;
    for (const std::string& argument : a) {
        if (argument == "--log")
            send = RegistersSend2;
        else
            rest.push_back(argument);
    }
    return RunRegisters(rest, send);
}
int Registers2(const std::vector<std::string>& a) {
    return RunRegisters(a, RegistersSend2);
}
void RegistersHelp() {
    HelpText("registers",
             "Sends the same registers to every scale of the INI file. With --log it sends\n"
             "through RegistersSend2, as the registers2 command does: the send logs\n"
             "(Logs/SendTest) and statistics files (tmp/fich.NN) are written in the current\n"
             "folder when those folders exist, and stay on for the rest of the run.");
}
void Registers2Help() {
    HelpText("registers2",
             "Sends the same registers to every scale of the INI file and writes the send logs\n"
             "(Logs/SendTest) and statistics files (tmp/fich.NN) in the current folder, when\n"
             "those folders exist.");
}

} // namespace

const Command kRegistersCommand = {"registers", "send the registers of a text file", Registers,
                                   RegistersHelp};
const Command kRegisters2Command = {"registers2",
                                    "send the registers of a text file, with the send log",
                                    Registers2, Registers2Help};

} // namespace cli

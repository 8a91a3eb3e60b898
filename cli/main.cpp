// kestrolan: a host program that calls the library's entry points from the command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "command.h"

namespace {

// One entry per subcommand, in the order --help lists them; a new subcommand adds its file and
// one line here (and its declaration in command.h).
// clang-format off
const cli::Command* const kCommands[] = {
    &cli::kRegistersCommand,
    &cli::kRegisters2Command,
    &cli::kReceiveCommand,
    &cli::kDataSendCommand,
    &cli::kDataSend2Command,
    &cli::kDataSend3Command,
    &cli::kItemsCommand,
    &cli::kItems2Command,
    &cli::kImageCommand,
    &cli::kSyncCommand,
    &cli::kCheckCommand,
    &cli::kStatusCommand,
    &cli::kDecodeCommand,
    &cli::kServeCommand,
    &cli::kServiceCommand,
    &cli::kChainCommand,
};
// clang-format on

void ProgramHelp() {
    std::printf("usage: kestrolan COMMAND [options] [arguments]\n"
                "       kestrolan COMMAND --help\n\n"
                "Runs one job of the Kestrolan library and prints its result.\n\n"
                "commands:\n");
    for (const cli::Command* c : kCommands)
        std::printf("  %-12s %s\n", c->name, c->summary);
}

bool IsHelp(const std::string& a) {
    return a == "--help" || a == "-h" || a == "help";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || IsHelp(argv[1])) {
        ProgramHelp();
        return argc < 2 ? 2 : 0;
    }
    for (const cli::Command* c : kCommands) {
        if (std::strcmp(argv[1], c->name) != 0) continue;
        std::vector<std::string> arguments(argv + 2, argv + argc);
        for (const std::string& a : arguments) {
            if (a == "--help" || a == "-h") {
                c->help();
                return 0;
            }
        }
        // A fault of a command ends it with a message, never with an abort.
        try {
            return c->run(arguments);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kestrolan: %s: stopped by an internal error: %s\n", c->name,
                         e.what());
        } catch (...) {
            std::fprintf(stderr, "kestrolan: %s: stopped by an internal error\n", c->name);
        }
        return 1;
    }
    return cli::UsageError("", std::string("unknown command ") + argv[1]);
}

/*
 * Builds the command line a service is registered with, and later recognises such a line. Building
 * quotes the program, the name and each argument separately; recognising looks only at the
 * program's file name and the words right after it, so the options behind them play no part.
 */
#include "agent/service/service_command_line.h"

#include <cctype>

namespace serve {

std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        // Counted, not yet written, until the next character shows how they must appear: one
        // backslash before a quote becomes three (1 * 2 + 1), while those in "C:\My Dir" stay
        // single.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\'); // before the closing quote
    quoted += '"';
    return quoted;
}

std::string ServiceCommandLine(const std::string& program, const std::string& name,
                               const std::vector<std::string>& arguments) {
    std::string line = QuoteArgument(program) + " service run --name " + QuoteArgument(name);
    for (const std::string& argument : arguments)
        line += " " + QuoteArgument(argument);
    return line;
}

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool IsAgentCommandLine(const std::string& commandLine) {
    std::string program, rest;
    if (!commandLine.empty() && commandLine[0] == '"') {
        const size_t end = commandLine.find('"', 1);
        if (end == std::string::npos) return false;
        program = commandLine.substr(1, end - 1);
        rest = commandLine.substr(end + 1);
    } else {
        const size_t end = commandLine.find(' ');
        program = commandLine.substr(0, end);
        rest = end == std::string::npos ? "" : commandLine.substr(end);
    }
    const size_t slash = program.find_last_of("\\/");
    const std::string file =
        Lower(slash == std::string::npos ? program : program.substr(slash + 1));
    if (file != "kestrolan.exe" && file != "kestrolan") return false;
    // The prefix is 12 characters long, so the text must end there or go on with a blank: "
    // service runner" has an n at index 12 and is refused.
    return rest.rfind(" service run", 0) == 0 && (rest.size() == 12 || rest[12] == ' ');
}

} // namespace serve

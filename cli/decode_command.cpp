// "decode": the journals of the simulated scales, register by register, field by field, as a
// dry run prints what a send would send.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "dry_run.h"

namespace cli {
namespace {

struct DecodeOptions {
    bool item = false;
    bool extended = false;
};

OptionTable DecodeTable(DecodeOptions* o) {
    OptionTable table;
    table.push_back(
        Switch("--item", "read \"AGM\" registers with the layout of ItemsSend", &o->item));
    table.push_back(
        Switch("--extended", "read \"AGM\" registers with the layout of ItemsSend2", &o->extended));
    return table;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One line of a journal, "port rangeMode length hex" with two hex digits for each of the
// length's bytes and nothing after them. False for any other line.
bool ParseJournalLine(const std::string& text, int* port, int* rangeMode, std::string* bytes) {
    std::istringstream fields(text);
    int length = -1;
    std::string hex, rest;
    if (!(fields >> *port >> *rangeMode >> length) || length < 0) return false;
    fields >> hex;
    if (fields >> rest) return false;
    if (hex.size() != 2 * size_t(length)) return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(char(high * 16 + low));
    }
    return true;
}

// Prints one journal; the exit code it asks for: 0, 1 when it holds lines that are no journal
// lines (a binary or text file of another kind), 2 when it cannot be read.
int DecodeJournal(const std::string& path, encoding::ItemLayoutHint hint) {
    std::error_code error;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, error)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        std::fprintf(stderr, "kestrolan: decode: cannot read %s (no such file, or not a file)\n",
                     path.c_str());
        return 2;
    }
    std::printf("journal %s\n", path.c_str());
    std::string text, bytes;
    long number = 0, bad = 0, firstBad = 0;
    while (std::getline(in, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        int port = 0, rangeMode = 0;
        if (!ParseJournalLine(text, &port, &rangeMode, &bytes)) {
            if (bad++ == 0) firstBad = number;
            continue;
        }
        std::printf("  %s\n",
                    RegisterLine(port, rangeMode, bytes.data(), bytes.size(), hint).c_str());
    }
    std::fflush(stdout);
    if (bad == 0) return 0;
    std::fprintf(stderr,
                 "kestrolan: decode: %s: %ld line(s) are no journal lines (\"port rangeMode "
                 "length hex\"), the first is line %ld\n",
                 path.c_str(), bad, firstBad);
    return 1;
}

int DecodeRun(const std::vector<std::string>& arguments) {
    DecodeOptions o;
    std::vector<std::string> journals;
    if (int code = ParseArguments("decode", DecodeTable(&o), arguments, &journals)) return code;
    if (journals.empty()) return UsageError("decode", "no JOURNAL given");
    if (o.item && o.extended) return UsageError("decode", "--item or --extended, not both");
    const encoding::ItemLayoutHint hint = o.item       ? encoding::ItemLayoutHint::Item
                                          : o.extended ? encoding::ItemLayoutHint::ExtendedItem
                                                       : encoding::ItemLayoutHint::Auto;
    int code = 0;
    for (const std::string& path : journals) {
        const int one = DecodeJournal(path, hint);
        if (one > code) code = one;
    }
    return code;
}

void DecodeHelp() {
    DecodeOptions o;
    PrintHelp(
        "decode", "JOURNAL...",
        "Prints every register of scalesim journals (lines \"port rangeMode length hex\")\n"
        "field by field, as --dry-run prints what a send would send. An \"AGM\" register\n"
        "is read with the layout of ItemsSend or of ItemsSend2 by its contents, unless\n"
        "--item or --extended says which.\n",
        DecodeTable(&o),
        "Exits 0 when every file is a journal, 1 when a file holds lines that are no journal\n"
        "lines (each such file is named on standard error), 2 when a file cannot be read\n"
        "and on usage errors.\n");
}

} // namespace

const Command kDecodeCommand = {"decode", "print scalesim journals field by field", DecodeRun,
                                DecodeHelp};

} // namespace cli

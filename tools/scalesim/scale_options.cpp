#include "scale_options.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace scalesim {

namespace {

// Accepts text only if all of it is one decimal number within low..high. *value is written on
// success alone, so a failed option leaves the old value in place. With the range 1..65535, "5000"
// passes while "0", "70000" and "50a" fail.
bool ToInt(const std::string& text, int low, int high, int* value) {
    // strtol reads an empty string as 0 with `end` at the terminator, which would pass wherever
    // `low` is 0.
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // A number too big for long comes back as LONG_MAX or LONG_MIN. Both lie outside the ranges
    // used in this file, so overflow is refused here without looking at errno.
    if (*end != '\0' || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

// "N" or "NxK": register N, K times (1 when not given).
bool ToRepeat(const std::string& text, int* number, int* times) {
    size_t x = text.find('x');
    *times = 1;
    if (x == std::string::npos) return ToInt(text, 1, 1000000000, number);
    // "3x2" splits into register 3 and 2 times. "x2" and "3x" fail because one side is empty, and
    // "3x2x1" fails because "2x1" is not a number.
    return ToInt(text.substr(0, x), 1, 1000000000, number) &&
           ToInt(text.substr(x + 1), 1, 1000000000, times);
}

// "MS" or "MS+JITTER": a delay and its random part, each up to a minute.
bool ToDelay(const std::string& text, int* delay, int* jitter) {
    size_t plus = text.find('+');
    *jitter = 0;
    if (plus == std::string::npos) return ToInt(text, 0, 60000, delay);
    return ToInt(text.substr(0, plus), 0, 60000, delay) &&
           ToInt(text.substr(plus + 1), 0, 60000, jitter);
}

// "ADDRESS:RX:TX" for a scale, "ADDRESS:PORT" for a sender's target.
bool ToEndpoint(const std::string& text, std::string* address, int* first, int* second) {
    size_t a = text.find(':');
    // Only an empty address is refused here; its form is not checked.
    if (a == std::string::npos || a == 0) return false;
    *address = text.substr(0, a);
    std::string rest = text.substr(a + 1);
    size_t b = rest.find(':');
    // A null `second` selects the target form: another colon is an error, and port 0 is refused
    // because a connection needs a definite port.
    if (!second) return b == std::string::npos && ToInt(rest, 1, 65535, first);
    if (b == std::string::npos) return false;
    // Port 0 passes here, meaning any free port: "A:0:5001" gives address A with ports 0 and 5001.
    return ToInt(rest.substr(0, b), 0, 65535, first) && ToInt(rest.substr(b + 1), 0, 65535, second);
}

} // namespace

const char* Usage() {
    return "usage:\n"
           "  scalesim [--journal-dir DIR] [--ready-file F] [--stop-file F] [--exit-after S]\n"
           "           --scale ADDRESS:RXPORT:TXPORT [fault options] [--scale ...]\n"
           "    fault options (for the --scale before them):\n"
           "      --refuse             hold the ports but refuse every connection\n"
           "      --close-after N      close the link after accepting register N\n"
           "      --reset-after N      reset the link after accepting register N\n"
           "      --refuse-reconnect   after that close or reset, refuse connections\n"
           "      --retry N[xK]        answer \"retry\" K times to register N\n"
           "      --garbage N[xK]      answer a garbage byte K times to register N\n"
           "      --reject N           answer \"reject\" to register N\n"
           "      --bad-length N       answer \"bad length\" to register N\n"
           "      --stall N            from register N on, stop answering\n"
           "      --delay MS[+JITTER]  answer every register MS ms late (plus up to JITTER ms\n"
           "                           more, at random): a slow scale that never stalls\n"
           "    port 0 takes any free port; the ready lines name the ports taken.\n"
           "  scalesim send --to ADDRESS:PORT --file REGISTERS.txt [--ack] [--from ADDRESS]\n"
           "           [--wait S] [--range M] [--end] [--garbage-frame] [--reset] [--pause S]\n";
}

bool ParseFarmOptions(const std::vector<std::string>& args, FarmOptions* options,
                      std::string* error) {
    ScaleSpec* scale = nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        const std::string value = hasValue ? args[i + 1] : std::string();
        int number = 0;
        int times = 0;
        auto needScale = [&]() {
            if (!scale) *error = a + " must follow a --scale";
            return scale != nullptr;
        };
        auto needValue = [&]() {
            if (!hasValue) *error = a + " needs a value";
            return hasValue;
        };
        if (a == "--scale") {
            if (!needValue()) return false;
            ScaleSpec s;
            if (!ToEndpoint(value, &s.address, &s.rxPort, &s.txPort)) {
                *error = "bad --scale " + value + " (ADDRESS:RXPORT:TXPORT)";
                return false;
            }
            options->scales.push_back(s);
            scale = &options->scales.back();
            ++i;
        } else if (a == "--journal-dir" || a == "--ready-file" || a == "--stop-file") {
            if (!needValue()) return false;
            std::string& target = a == "--journal-dir"  ? options->journalDir
                                  : a == "--ready-file" ? options->readyFile
                                                        : options->stopFile;
            target = value;
            ++i;
        } else if (a == "--exit-after") {
            if (!needValue() || !ToInt(value, 1, 1000000, &options->exitAfterSeconds)) {
                *error = "bad --exit-after";
                return false;
            }
            ++i;
        } else if (a == "--refuse" || a == "--refuse-reconnect") {
            if (!needScale()) return false;
            (a == "--refuse" ? scale->refuse : scale->refuseReconnect) = true;
        } else if (a == "--close-after" || a == "--reset-after" || a == "--reject" ||
                   a == "--bad-length" || a == "--stall") {
            if (!needScale() || !needValue()) return false;
            if (!ToInt(value, 1, 1000000000, &number)) {
                *error = "bad " + a + " " + value;
                return false;
            }
            if (a == "--close-after") scale->closeAfter = number;
            if (a == "--reset-after") scale->resetAfter = number;
            if (a == "--reject") scale->reject.insert(number);
            if (a == "--bad-length") scale->badLength.insert(number);
            if (a == "--stall") scale->stallFrom = number;
            ++i;
        } else if (a == "--delay") {
            if (!needScale() || !needValue()) return false;
            if (!ToDelay(value, &scale->delayMs, &scale->jitterMs)) {
                *error = "bad --delay " + value + " (MS or MS+JITTER, each 0 to 60000)";
                return false;
            }
            ++i;
        } else if (a == "--retry" || a == "--garbage") {
            if (!needScale() || !needValue()) return false;
            if (!ToRepeat(value, &number, &times)) {
                *error = "bad " + a + " " + value + " (N or NxK)";
                return false;
            }
            (a == "--retry" ? scale->retry : scale->garbage)[number] = times;
            ++i;
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    if (options->scales.empty()) {
        *error = "no --scale given";
        return false;
    }
    return true;
}

bool ParseSenderOptions(const std::vector<std::string>& args, SenderOptions* options,
                        std::string* error) {
    std::string file;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        const std::string value = hasValue ? args[i + 1] : std::string();
        // Deciding this once up front lets a single check catch a missing value and a single step
        // at the loop's end skip a used one. A new option with a value must be added to this list,
        // or its value would be read as the next option.
        bool takesValue = a == "--to" || a == "--file" || a == "--from" || a == "--wait" ||
                          a == "--range" || a == "--pause";
        if (takesValue && !hasValue) {
            *error = a + " needs a value";
            return false;
        }
        bool ok = true;
        if (a == "--to") {
            ok = ToEndpoint(value, &options->address, &options->port, nullptr);
        } else if (a == "--file") {
            file = value;
        } else if (a == "--from") {
            options->localAddress = value;
        } else if (a == "--wait") {
            // With 0 the sender still makes one connection attempt, since it looks at its deadline
            // only after a failure.
            ok = ToInt(value, 0, 1000000, &options->waitSeconds);
        } else if (a == "--range") {
            // The range mode travels as one byte of the frame header, hence the limit of 255.
            ok = ToInt(value, 0, 255, &options->rangeMode);
        } else if (a == "--pause") {
            // The sender multiplies this by 1000 in an int; the upper limit gives 1000000000 ms,
            // which still fits in 32 bits.
            ok = ToInt(value, 0, 1000000, &options->pauseSeconds);
        } else if (a == "--ack") {
            options->ack = true;
        } else if (a == "--end") {
            options->end = true;
        } else if (a == "--garbage-frame") {
            options->garbageFrame = true;
        } else if (a == "--reset") {
            options->reset = true;
        } else {
            *error = "unknown option " + a;
            return false;
        }
        if (!ok) {
            *error = "bad " + a + " " + value;
            return false;
        }
        if (takesValue) ++i;
    }
    // ToEndpoint refuses an empty address, so an empty one here means that --to was not given.
    if (options->address.empty()) {
        *error = "send needs --to ADDRESS:PORT";
        return false;
    }
    // Without --file the register list stays as it was and parsing still succeeds, so a sender can
    // connect just to send an end or garbage frame.
    if (!file.empty() && !ReadRegisterFile(file, &options->registers)) {
        *error = "cannot read " + file;
        return false;
    }
    return true;
}

// Appends to *registers without clearing it. False means that the file could not be opened; an
// empty file succeeds and adds nothing. Lines keep their own length here, as padding and cutting
// happen when they are sent.
bool ReadRegisterFile(const std::string& path, std::vector<std::string>* registers) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode leaves the '\r' of a CRLF line end in place on every platform, so it is
        // dropped by hand. This comes before the blank test so that a line holding only '\r'
        // counts as blank.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) registers->push_back(line);
    }
    return true;
}

} // namespace scalesim

// kestrolan receive: waits for a scale (or scalesim's sender) to connect and prints every
// register it sends, one ReadRegister call per register, until a count is reached or Ctrl-C.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "command.h"
#include "kestrolan.h"

namespace cli {
namespace {

const char kReceiveUsage[] =
    "usage: kestrolan receive --port P [--address A] [--from A] [--wait S] [--read-wait S]\n"
    "                         [--log PATH] [--ack] [--count N] [--hex]\n\n"
    "Waits for a sender (a scale, or scalesim send) to connect and prints every register\n"
    "received, one a line: as text (trailing zero bytes dropped, control bytes shown as\n"
    "'.'), or with --hex as 260 hex digits. A failed read is reported with its code on\n"
    "standard error and the next read opens the server again; an opening failure (codes\n"
    "-11 to -19) ends the command. Stops after --count registers or on Ctrl-C.\n\n"
    "options:\n"
    "  --address A     address to listen on (default 127.0.0.1)\n"
    "  --port P        port to listen on\n"
    "  --from A        take only a sender from this address (default: any)\n"
    "  --wait S        seconds to wait for the sender to connect (default 0: no limit)\n"
    "  --read-wait S   seconds to wait for each register (default 0: no limit)\n"
    "  --log PATH      trace file of the communication library (default: none)\n"
    "  --ack           acknowledge every read with the ACK byte (ReadRegisterEx)\n"
    "  --count N       stop after N registers\n"
    "  --hex           print registers as hex\n\n"
    "Exits 0 only when every read gave 1, 1 otherwise, 2 on usage errors.\n";

struct ReceiveOptions {
    std::string address = "127.0.0.1";
    std::string from;
    int port = 0;
    int waitSeconds = 0;
    int readSeconds = 0;
    std::string logPath;
    bool ack = false;
    int count = -1; // no limit
    bool hex = false;
};

bool ParseNumber(const std::string& text, int minimum, int maximum, int* out) {
    return ParseInt(text, out) && *out >= minimum && *out <= maximum;
}

// False after a usage error (already printed).
bool ParseReceiveOptions(const std::vector<std::string>& arguments, ReceiveOptions* o) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--ack") {
            o->ack = true;
            continue;
        }
        if (a == "--hex") {
            o->hex = true;
            continue;
        }
        const bool takesValue = a == "--address" || a == "--from" || a == "--log" ||
                                a == "--port" || a == "--wait" || a == "--read-wait" ||
                                a == "--count";
        if (!takesValue) {
            UsageError("receive: unknown option " + a);
            return false;
        }
        if (i + 1 >= arguments.size()) {
            UsageError("receive: " + a + " needs a value");
            return false;
        }
        const std::string& value = arguments[++i];
        bool ok = true;
        if (a == "--address") {
            o->address = value;
        } else if (a == "--from") {
            o->from = value;
        } else if (a == "--log") {
            o->logPath = value;
        } else if (a == "--port") {
            ok = ParseNumber(value, 1, 65535, &o->port);
        } else if (a == "--wait") {
            ok = ParseNumber(value, 0, 86400, &o->waitSeconds);
        } else if (a == "--read-wait") {
            ok = ParseNumber(value, 0, 86400, &o->readSeconds);
        } else {
            ok = ParseNumber(value, 0, INT32_MAX, &o->count);
        }
        if (!ok) {
            UsageError("receive: bad value for " + a + ": " + value);
            return false;
        }
    }
    if (o->port == 0) {
        UsageError("receive: --port is needed");
        return false;
    }
    return true;
}

void PrintRegister(const uint8_t* r, bool hex) {
    char line[2 * 130 + 2];
    int n = 0;
    if (hex) {
        static const char kDigits[] = "0123456789ABCDEF";
        for (int i = 0; i < 130; ++i) {
            line[n++] = kDigits[r[i] >> 4];
            line[n++] = kDigits[r[i] & 0x0F];
        }
    } else {
        int length = 130;
        while (length > 0 && r[length - 1] == 0)
            --length;
        for (int i = 0; i < length; ++i) {
            const uint8_t c = r[i];
            line[n++] = c < 0x20 || c == 0x7F ? '.' : static_cast<char>(c);
        }
    }
    line[n++] = '\n';
    std::fwrite(line, 1, static_cast<size_t>(n), stdout);
    std::fflush(stdout);
}

// Ctrl-C only raises this flag; the watcher thread turns it into CancelReadRegister, which must
// not run inside a signal handler.
std::atomic<bool> interrupted{false};

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    interrupted = true;
    return TRUE;
}
void CatchInterrupt() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}
void ReleaseInterrupt() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}
#else
extern "C" void OnInterrupt(int) {
    interrupted = true;
}
void CatchInterrupt() {
    std::signal(SIGINT, OnInterrupt);
}
void ReleaseInterrupt() {
    std::signal(SIGINT, SIG_DFL);
}
#endif

// While the reads run: on Ctrl-C, stops the waiting read. A Ctrl-C while the server waits for a
// sender to connect has no read to stop (the socket is still 0); when the reads have not ended
// a little after it, the program ends there.
void WatchForInterrupt(int32_t* socket, const char* logPath, const std::atomic<bool>* done) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kGrace = std::chrono::seconds(3);
    Clock::time_point since{};
    bool cancelled = false;
    while (!done->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!interrupted.load()) continue;
        // Again each round: a read that began after the first stop is stopped as well.
        const int32_t code = CancelReadRegister(socket, logPath);
        if (!cancelled) {
            cancelled = true;
            since = Clock::now();
            if (code != 31) std::fprintf(stderr, "kestrolan receive: cancel gave %d\n", code);
        }
        if (Clock::now() - since > kGrace && !done->load()) {
            std::fprintf(stderr, "kestrolan receive: interrupted while no read was waiting\n");
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
}

int64_t TextArgument(const std::string& text) {
    return text.empty() ? 0 : static_cast<int64_t>(reinterpret_cast<intptr_t>(text.c_str()));
}

void ReceiveHelp() {
    std::fputs(kReceiveUsage, stdout);
}

int Receive(const std::vector<std::string>& arguments) {
    ReceiveOptions o;
    if (!ParseReceiveOptions(arguments, &o)) return 2;
    const int64_t a3 = TextArgument(o.address);
    const int64_t a5 = TextArgument(o.from);
    const char* a8 = o.logPath.c_str();

    int32_t socket = 0; // kept between reads, as a host keeps it
    std::atomic<bool> done{false};
    interrupted = false;
    CatchInterrupt();
    std::thread watcher(WatchForInterrupt, &socket, a8, &done);

    long received = 0;
    long failures = 0;
    long reads = 0;
    while ((o.count < 0 || received < o.count) && !interrupted.load()) {
        uint8_t buffer[130];
        ++reads;
        const int32_t r =
            o.ack
                ? ReadRegisterEx(&socket, buffer, a3, o.port, a5, o.waitSeconds, o.readSeconds, a8)
                : ReadRegister(&socket, buffer, a3, o.port, a5, o.waitSeconds, o.readSeconds, a8);
        if (r == 1) {
            ++received;
            PrintRegister(buffer, o.hex);
            continue;
        }
        ++failures;
        std::fprintf(stderr, "kestrolan receive: read %ld gave %d\n", reads, r);
        if (r <= -11 && r >= -19) break; // the server could not be opened: it would not be now
    }

    done = true;
    watcher.join();
    ReleaseInterrupt();
    std::fprintf(stderr, "kestrolan receive: %ld register%s received%s\n", received,
                 received == 1 ? "" : "s", interrupted.load() ? " (interrupted)" : "");
    return failures == 0 ? 0 : 1;
}

} // namespace

const Command kReceiveCommand = {"receive", "print the registers that a sender sends", Receive,
                                 ReceiveHelp};

} // namespace cli

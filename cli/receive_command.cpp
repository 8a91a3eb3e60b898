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

OptionTable ReceiveTable(ReceiveOptions* o) {
    OptionTable table;
    table.push_back(
        Text("--address", "A", "address to listen on (default 127.0.0.1)", &o->address));
    table.push_back(Number("--port", "P", "port to listen on (needed)", &o->port, 1, 65535));
    table.push_back(
        Text("--from", "A", "take only a sender from this address (default: any)", &o->from));
    table.push_back(Number("--wait", "S",
                           "seconds to wait for the sender to connect (default 0: no\nlimit)",
                           &o->waitSeconds, 0, 86400));
    table.push_back(Number("--read-wait", "S",
                           "seconds to wait for each register (default 0: no limit)",
                           &o->readSeconds, 0, 86400));
    table.push_back(Text("--log", "PATH",
                         "trace file of the communication library (default:\nnone)", &o->logPath));
    table.push_back(
        Switch("--ack", "acknowledge every read with the ACK byte (ReadRegisterEx)", &o->ack));
    table.push_back(Number("--count", "N", "stop after N registers", &o->count, 0, INT32_MAX));
    table.push_back(Switch("--hex", "print registers as hex", &o->hex));
    return table;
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
    ReceiveOptions o;
    PrintHelp(
        "receive", "",
        "Waits for a sender (a scale, or scalesim send) to connect and prints every register\n"
        "received, one a line: as text (trailing zero bytes dropped, control bytes shown as\n"
        "'.'), or with --hex as 260 hex digits. A failed read is reported with its code on\n"
        "standard error and the next read opens the server again; an opening failure (codes\n"
        "-11 to -19) ends the command. Stops after --count registers or on Ctrl-C.\n",
        ReceiveTable(&o), "Exits 0 only when every read gave 1, 1 otherwise, 2 on usage errors.\n");
}

int Receive(const std::vector<std::string>& arguments) {
    ReceiveOptions o;
    if (int code = ParseOptions("receive", ReceiveTable(&o), arguments)) return code;
    if (o.port == 0) return UsageError("receive", "--port is needed");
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

// scalesim: simulated scales on loopback addresses, or a sender toward a receiving host.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net.h"
#include "scale_farm.h"
#include "scale_options.h"
#include "sender.h"

namespace {

// Runs either a farm of simulated scales or, when the first argument is "send", a single sending
// run. The farm path parses options, starts the farm, announces its endpoints on stdout and
// optionally in a ready file, then polls until a signal, a time limit or a stop file ends it. The
// signal handler and that loop share only this flag.
volatile std::sig_atomic_t stopSignal = 0;

// Does nothing but set the flag, as little else is allowed in a signal handler; the loop in
// RunFarm acts on it.
void OnSignal(int) {
    stopSignal = 1;
}

bool Exists(const std::string& path) {
    std::ifstream f(path);
    return static_cast<bool>(f);
}

// Written whole under a temporary name and then renamed, so that a reader never sees half.
bool WriteReadyFile(const std::string& path, const std::string& text) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << text;
        if (!f) return false;
    }
    // On Windows std::rename fails when the target exists, so the old file goes first. The stream
    // is closed by the block above, so the text is complete before the rename.
    std::remove(path.c_str());
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int RunFarm(const std::vector<std::string>& args) {
    scalesim::FarmOptions options;
    std::string error;
    if (!scalesim::ParseFarmOptions(args, &options, &error)) {
        std::fprintf(stderr, "scalesim: %s\n%s", error.c_str(), scalesim::Usage());
        return 2;
    }
    scalesim::ScaleFarm farm(options);
    if (!farm.Start(&error)) {
        std::fprintf(stderr, "scalesim: %s\n", error.c_str());
        return 1;
    }
    std::string ready;
    for (const scalesim::ScaleEndpoint& e : farm.Endpoints()) {
        ready += "scale " + e.address + ":" + std::to_string(e.rxPort) + ":" +
                 std::to_string(e.txPort) + " journal " + e.journal + "\n";
    }
    ready += "ready\n";
    std::fputs(ready.c_str(), stdout);
    std::fflush(stdout);
    // A failure here is reported, but the farm keeps running.
    if (!options.readyFile.empty() && !WriteReadyFile(options.readyFile, ready)) {
        std::fprintf(stderr, "scalesim: cannot write %s\n", options.readyFile.c_str());
    }

    // Widened to 64 bits before multiplying, so large limits do not overflow; -1 means no limit.
    int64_t end = options.exitAfterSeconds > 0
                      ? wirexnet::NowMs() + int64_t(options.exitAfterSeconds) * 1000
                      : -1;
    while (!stopSignal) {
        if (end >= 0 && wirexnet::NowMs() >= end) break;
        if (!options.stopFile.empty() && Exists(options.stopFile)) break;
        wirexnet::SleepMs(50);
    }
    // Stopping joins the farm's threads, so the summary after it shows final counts.
    farm.Stop();
    std::fputs(farm.Summary().c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

int RunSend(const std::vector<std::string>& args) {
    scalesim::SenderOptions options;
    std::string error;
    if (!scalesim::ParseSenderOptions(args, &options, &error)) {
        std::fprintf(stderr, "scalesim send: %s\n%s", error.c_str(), scalesim::Usage());
        return 2;
    }
    int r = scalesim::RunSender(options, &error);
    if (r != 0) {
        std::fprintf(stderr, "scalesim send: %s\n", error.c_str());
    } else {
        std::printf("sent %d\n", static_cast<int>(options.registers.size()));
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        // Help that was asked for goes to stdout with exit code 0; a call without arguments gets
        // the same text on stderr and exit code 2.
        std::fputs(scalesim::Usage(), args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (args[0] == "send") return RunSend(std::vector<std::string>(args.begin() + 1, args.end()));
    return RunFarm(args);
}

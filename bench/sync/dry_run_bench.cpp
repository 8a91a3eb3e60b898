// What a shop's first look at a sync costs: "kestrolan sync --dry-run" and DataSyncPlan of
// --scales scales x --items items with no ledgers yet, so that every item of every scale is
// planned. Each runs in a child process of its own (the command as the shop runs it, the plan
// through the exported function), whose peak resident memory the system reports when it ends.
// Prints per run the output's size, the time, its rate and the peak, and the peak per planned
// item (target: at most 40 bytes for the dry run; for DataSyncPlan at most its JSON's size
// plus 40 bytes per planned item). `--ledgers` plans against the ledgers of an earlier sync that
// every scale accepted, with 1 % of the prices changed since: the peak per item per scale then.
//
//   dry_run_bench [--scales 64] [--items 100000] [--ledgers]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrolan.h"
#include "support/confirmed_ledgers.h"

namespace fs = std::filesystem;

namespace {

void WriteItems(int items, int changedEvery) {
    std::ofstream out("kestrolanItems.txt", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < items; ++i) {
        const bool changed = changedEvery > 0 && i % changedEvery == 0;
        out << (100000 + i) << ",1," << (changed ? "1.35" : "1.25") << ",ITEM" << i
            << ",1,3,25/12/2024,0,0,0,\r\n";
    }
}

void WriteIni(int scales) {
    std::ofstream ini("kestrolanScales.ini", std::ios::binary | std::ios::trunc);
    ini << "[config]\r\nscales=" << scales << "\r\nshowWindow=0\r\n";
    for (int s = 1; s <= scales; ++s) {
        char section[16];
        std::snprintf(section, sizeof section, "scale%02d", s);
        ini << "[" << section << "]\r\nMasterAddress=" << (s % 100) << "\r\nIpAddress=127.0.4." << s
            << "\r\nTxPort=3001\r\nRxPort=3000\r\nGroup=" << (s % 100) << "\r\n";
    }
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
    size_t outputBytes = 0;
};

// Runs `argv` in the current folder with its standard output read here: counted, and kept only
// when `kept` asks for it.
ChildRun Run(char* const argv[], std::string* kept = nullptr) {
    ChildRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv);
        _exit(127);
    }
    close(out[1]);
    static char buffer[1 << 16];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        run.outputBytes += size_t(n);
        if (kept) kept->append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The child of the DataSyncPlan run: the plan's size on standard output, exit 0 when the plan
// has every scale and no error.
int PlanChild() {
    const char* plan = DataSyncPlan("kestrolanScales.ini", "kestrolanItems.txt", 1);
    const size_t size = std::strlen(plan);
    std::printf("%zu\n", size);
    return std::strstr(plan, "\"error\"") == nullptr && size > 100 ? 0 : 1;
}

void Print(const char* what, const ChildRun& run, double planned, double itemsOfScales,
           size_t textBytes) {
    const double peakBytes = double(run.peakKb) * 1024.0;
    std::printf("dry_run_bench: %s: %.1f MB of output in %.2f s (%.0f MB/s), peak %.1f MB = "
                "%.1f bytes per planned item",
                what, double(textBytes) / 1e6, run.seconds, double(textBytes) / 1e6 / run.seconds,
                peakBytes / 1048576.0, peakBytes / planned);
    if (planned != itemsOfScales)
        std::printf(", %.1f bytes per item per scale", peakBytes / itemsOfScales);
    if (textBytes > 0 && std::strcmp(what, "DataSyncPlan") == 0)
        std::printf(", %.1f bytes per planned item beyond the JSON",
                    (peakBytes - double(textBytes)) / planned);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--plan-child") == 0) return PlanChild();
    int scales = 64, items = 100000;
    bool ledgers = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scales") && i + 1 < argc) scales = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--items") && i + 1 < argc) items = std::atoi(argv[++i]);
        if (!std::strcmp(argv[i], "--ledgers")) ledgers = true;
    }
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string command = (self.parent_path() / "kestrolan").string();
    const fs::path folder = fs::temp_directory_path() / "kestrolan_dry_run_bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    WriteIni(scales);
    WriteItems(items, 0);
    const int changedEvery = 100;
    if (ledgers) {
        // In a child of its own: a child of this process starts with its resident memory, and
        // the runs below would count the planner's as theirs.
        const pid_t writer = fork();
        if (writer == 0) _exit(bench::WriteConfirmedLedgers("dry_run_bench") ? 0 : 1);
        int status = 0;
        if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return 1;
        WriteItems(items, changedEvery);
    }
    const double itemsOfScales = double(scales) * double(items);
    const double planned = ledgers
                               ? double(scales) * double((items + changedEvery - 1) / changedEvery)
                               : itemsOfScales;
    std::printf("dry_run_bench: %d scales x %d items, %s: %.0f planned items\n", scales, items,
                ledgers ? "ledgers of an earlier sync, 1 % of the prices changed" : "no ledgers",
                planned);

    std::string commandArg = command, sync = "sync", dryRun = "--dry-run";
    char* const dryRunArgv[] = {commandArg.data(), sync.data(), dryRun.data(), nullptr};
    const ChildRun dry = Run(dryRunArgv);
    Print("kestrolan sync --dry-run", dry, planned, itemsOfScales, dry.outputBytes);

    std::string selfArg = self.string(), child = "--plan-child";
    char* const planArgv[] = {selfArg.data(), child.data(), nullptr};
    std::string planSize; // the child prints the JSON's size
    const ChildRun plan = Run(planArgv, &planSize);
    const size_t jsonBytes = size_t(std::strtoull(planSize.c_str(), nullptr, 10));
    Print("DataSyncPlan", plan, planned, itemsOfScales, jsonBytes);

    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);
    if (!dry.ok || !plan.ok || dry.outputBytes == 0) {
        std::fprintf(stderr, "dry_run_bench: a run failed (dry run %s, plan %s)\n",
                     dry.ok ? "ok" : "failed", plan.ok ? "ok" : "failed");
        return 1;
    }
    return 0;
}

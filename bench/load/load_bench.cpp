// Register jobs under load: many scales and many registers in one RegistersSend call, the scales
// served by a separate scalesim process so that the time, memory and CPU figures of this process
// are the library's own. Prints, per job: the whole job and the send loop as ratios of the paced
// ideal (registers x 5 ms), the peak memory of the process and what it grew by per scale, and
// the CPU time the process spent per register sent; then checks with scalesim's summary that
// every scale accepted every register.
//
//   load_bench [--job SCALESxREGISTERS]... [--scalesim PATH] [--work DIR]
//   (default jobs: 64x10000, 200x1000 and 1000x100)
//
// A thousand scales need some 3,000 descriptors on the scales' side (two listening sockets and
// one link each) and 1,000 on ours: the descriptor limit is raised to its hard maximum first.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrolan.h"
#include "support/process_figures.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPacingSeconds = 0.005; // the pause after every accepted register
constexpr double kCloseSeconds = 0.5;    // the pause before each worker closes its link
constexpr double kSlotBytes = 136;       // one prepared register in the slot table

struct Job {
    int scales = 0;
    int registers = 0;
};

struct Endpoint {
    std::string address;
    int rxPort = 0;
    int txPort = 0;
};

using bench::CpuSeconds;
using bench::ResetPeakResident;
using bench::StatusKilobytes;

// A scalesim process with `count` scales on loopback, any free ports; its output goes to a file.
class ScaleProcess {
  public:
    ScaleProcess(const std::string& program, const fs::path& work, int count)
        : output_(work / "scalesim.out") {
        fs::path ready = work / "ready";
        fs::remove(ready);
        std::vector<std::string> args = {program, "--journal-dir", (work / "journals").string(),
                                         "--ready-file", ready.string()};
        for (int i = 0; i < count; ++i) {
            args.push_back("--scale");
            args.push_back("127.0." + std::to_string(70 + i / 200) + "." +
                           std::to_string(10 + i % 200) + ":0:0");
        }
        pid_ = fork();
        if (pid_ == 0) {
            std::FILE* out = std::freopen(output_.c_str(), "w", stdout);
            (void)out;
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            std::_Exit(127);
        }
        for (int waited = 0; waited < 3000 && !fs::exists(ready); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(ready);
        std::string line;
        while (std::getline(in, line)) {
            char address[32];
            Endpoint e;
            if (std::sscanf(line.c_str(), "scale %31[0-9.]:%d:%d", address, &e.rxPort, &e.txPort) ==
                3) {
                e.address = address;
                endpoints.push_back(e);
            }
        }
    }
    // Stops the scales and returns their summary lines.
    std::vector<std::string> Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        std::vector<std::string> lines;
        std::ifstream in(output_);
        std::string line;
        while (std::getline(in, line))
            if (line.find(" accepted ") != std::string::npos) lines.push_back(line);
        return lines;
    }
    ~ScaleProcess() { Stop(); }

    std::vector<Endpoint> endpoints;

  private:
    fs::path output_;
    pid_t pid_ = -1;
};

bool RunJob(const Job& job, const std::string& scalesim, const fs::path& work) {
    fs::remove_all(work / "journals");
    ScaleProcess process(scalesim, work, job.scales);
    if (static_cast<int>(process.endpoints.size()) != job.scales) {
        std::fprintf(stderr, "load_bench: scalesim did not start %d scales\n", job.scales);
        return false;
    }
    std::vector<ScaleConfig> scales;
    for (int i = 0; i < job.scales; ++i) {
        const Endpoint& e = process.endpoints[static_cast<size_t>(i)];
        ScaleConfig c{};
        c.MasterAddress = i % 100;
        c.IpAddress = e.address.c_str();
        c.RxPort = e.rxPort;
        c.TxPort = e.txPort;
        c.Model = c.Display = c.Sections = c.LogsPath = "";
        scales.push_back(c);
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(job.registers));
    for (int i = 0; i < job.registers; ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "AGM%06d0010000250LOAD BENCH ITEM", i);
        texts.push_back(text);
    }
    std::vector<RegisterElement> registers;
    for (const std::string& t : texts)
        registers.push_back(RegisterElement{t.c_str(), 0});

    ResetPeakResident();
    long residentBefore = StatusKilobytes("VmRSS:");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    std::string result =
        RegistersSend(scales.data(), job.scales, registers.data(), job.registers, 0, 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);

    std::vector<std::string> summary = process.Stop();
    int complete = 0;
    for (const std::string& line : summary) {
        const char* accepted = std::strstr(line.c_str(), " accepted ");
        if (accepted && std::atoi(accepted + 10) == job.registers) ++complete;
    }

    const double ideal = job.registers * kPacingSeconds;
    const double cpu = CpuSeconds(after) - CpuSeconds(before);
    long peak = StatusKilobytes("VmHWM:");
    if (peak <= 0) peak = after.ru_maxrss; // kilobytes on Linux
    const double table = job.registers * kSlotBytes / 1024.0;
    const double perScale = (peak - residentBefore - table) / job.scales;
    std::printf("load %dx%d: job %.3f s = %.3f x ideal (%d x 5 ms = %.3f s); send loop %.3f x "
                "(without the 500 ms pause before closing)\n",
                job.scales, job.registers, seconds, seconds / ideal, job.registers, ideal,
                (seconds - kCloseSeconds) / ideal);
    std::printf("load %dx%d: whole job %.3f x the ideal with the close pause (%.3f s)\n",
                job.scales, job.registers, seconds / (ideal + kCloseSeconds),
                ideal + kCloseSeconds);
    std::printf("load %dx%d: peak RSS %.1f MB (%.1f MB before the job, slot table %.2f MB), "
                "%.1f KB per scale\n",
                job.scales, job.registers, peak / 1024.0, residentBefore / 1024.0, table / 1024.0,
                perScale);
    std::printf("load %dx%d: CPU %.3f s for %lld registers = %.2f us per register\n", job.scales,
                job.registers, cpu, static_cast<long long>(job.scales) * job.registers,
                cpu * 1e6 / (static_cast<double>(job.scales) * job.registers));
    std::printf("load %dx%d: result %s, %d of %d scales accepted every register\n", job.scales,
                job.registers, result.c_str(), complete, job.scales);
    std::fflush(stdout);
    fs::remove_all(work / "journals");
    return result == "OK" && complete == job.scales;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Job> jobs;
    fs::path self = fs::canonical("/proc/self/exe").parent_path();
    std::string scalesim = (self / "scalesim").string();
    fs::path work = fs::current_path() / "load_bench_work";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        Job job;
        if (a == "--job" && i + 1 < argc &&
            std::sscanf(argv[i + 1], "%dx%d", &job.scales, &job.registers) == 2) {
            jobs.push_back(job);
            ++i;
        } else if (a == "--scalesim" && i + 1 < argc) {
            scalesim = argv[++i];
        } else if (a == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else {
            std::fprintf(stderr, "usage: load_bench [--job SCALESxREGISTERS]... [--scalesim PATH] "
                                 "[--work DIR]\n");
            return 2;
        }
    }
    if (jobs.empty()) jobs = {{64, 10000}, {200, 1000}, {1000, 100}};
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    fs::create_directories(work);
    int failures = 0;
    for (const Job& job : jobs) {
        // Each job in a fresh process, so that its memory figures are not those of an earlier
        // job (freed thread stacks stay with the process).
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) std::_Exit(RunJob(job, scalesim, work) ? 0 : 1);
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            ++failures;
    }
    fs::remove_all(work);
    return failures == 0 ? 0 : 1;
}

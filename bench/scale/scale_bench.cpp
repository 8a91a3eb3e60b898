// Register jobs of thousands of scales: one RegistersSend of SCALES x REGISTERS in a process of
// its own (optionally with a lowered descriptor limit), against scale_swarm processes (one
// thread each, beside this program) so that the job's CPU figures are the library's alone.
// Prints, per job: the wall time against the paced ideal (registers x 5 ms + the 500 ms pause
// before closing) and against the CPU floor (scales x registers x the CPU per register measured
// in this run / cores + 0.5 s), the CPU per register, the workers' start-up and waits from the
// job report, and whether every scale accepted every register in order.
//
//   scale_bench [--job SCALESxREGISTERS]... [--descriptor-limit N] [--max-workers N]
//               [--swarms P] [--swarm-cores N] [--work DIR]
//   (default job: 1000x100)
//
// Every process it starts is its own child, stopped by its process id; scale_swarm ends by
// itself after fifteen minutes in any case.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kestrolan.h"
#include "support/process_figures.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPacingSeconds = 0.005;
constexpr double kCloseSeconds = 0.5;

struct Job {
    long scales = 0;
    long registers = 0;
};

struct Settings {
    long descriptorLimit = 0; // 0: the job keeps this program's limit
    long maxWorkers = 0;
    int swarms = 8;
    int swarmCores = -1;                 // -1: a third of the usable cores once there are four
    std::vector<int> jobCpus, swarmCpus; // empty: not pinned
    fs::path work;
    std::string swarmProgram;
};

struct Endpoint {
    std::string address;
    int rxPort = 0, txPort = 0;
};

// The cores this process may run on (taskset narrows them), not every core of the machine.
std::vector<int> UsableCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

unsigned UsableCores() {
    size_t usable = UsableCpus().size();
    unsigned all = std::thread::hardware_concurrency();
    return usable > 0 ? static_cast<unsigned>(usable) : (all > 0 ? all : 1);
}

// Keeps this process (a child about to exec or to run the job) on `cpus`.
void PinTo(const std::vector<int>& cpus) {
    if (cpus.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("scale_bench: sched_setaffinity");
}

using bench::CpuSeconds;

// scale_swarm processes holding `count` scales between them.
class Swarms {
  public:
    Swarms(const Settings& settings, long count) {
        long per = (count + settings.swarms - 1) / settings.swarms;
        for (long first = 0; first < count; first += per) {
            long n = first + per <= count ? per : count - first;
            std::string index = std::to_string(pids_.size());
            fs::path ready = settings.work / ("ready" + index);
            fs::path summary = settings.work / ("summary" + index);
            fs::remove(ready);
            fs::remove(summary);
            readies_.push_back(ready);
            summaries_.push_back(summary);
            pid_t pid = fork();
            if (pid == 0) {
                PinTo(settings.swarmCpus);
                execl(settings.swarmProgram.c_str(), settings.swarmProgram.c_str(), "--first",
                      std::to_string(first).c_str(), "--count", std::to_string(n).c_str(),
                      "--ready-file", ready.c_str(), "--summary-file", summary.c_str(),
                      static_cast<char*>(nullptr));
                std::_Exit(127);
            }
            pids_.push_back(pid);
        }
        for (const fs::path& ready : readies_) {
            for (int waited = 0; waited < 12000 && !fs::exists(ready); ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(ready);
            std::string line;
            while (std::getline(in, line)) {
                char address[32];
                Endpoint e;
                if (std::sscanf(line.c_str(), "scale %31[0-9.]:%d:%d", address, &e.rxPort,
                                &e.txPort) == 3) {
                    e.address = address;
                    endpoints.push_back(e);
                }
            }
        }
    }
    // Stops every swarm and counts the scales that accepted `registers` in order.
    long Stop(long registers) {
        for (pid_t& pid : pids_) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
        }
        long complete = 0;
        for (const fs::path& summary : summaries_) {
            std::ifstream in(summary);
            std::string line;
            while (std::getline(in, line)) {
                const char* accepted = std::strstr(line.c_str(), " accepted ");
                if (accepted && std::atol(accepted + 10) == registers &&
                    std::strstr(line.c_str(), " order ok "))
                    ++complete;
            }
        }
        return complete;
    }
    ~Swarms() { Stop(0); }

    std::vector<Endpoint> endpoints;

  private:
    std::vector<pid_t> pids_;
    std::vector<fs::path> readies_, summaries_;
};

// The job itself, in this (child) process; prints its figures and returns whether the result
// was OK.
bool RunJob(const Job& job, const Settings& settings, const std::vector<Endpoint>& endpoints) {
    PinTo(settings.jobCpus);
    if (settings.descriptorLimit > 0) {
        rlimit files{};
        files.rlim_cur = files.rlim_max = static_cast<rlim_t>(settings.descriptorLimit);
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
            std::perror("scale_bench: setrlimit");
            return false;
        }
    }
    if (settings.maxWorkers > 0)
        KestrolanSetOption(KESTROLAN_OPTION_MAX_WORKERS, settings.maxWorkers);
    std::vector<ScaleConfig> scales;
    for (long i = 0; i < job.scales; ++i) {
        const Endpoint& e = endpoints[static_cast<size_t>(i)];
        ScaleConfig c{};
        c.MasterAddress = static_cast<int32_t>(i % 100);
        c.IpAddress = e.address.c_str();
        c.RxPort = e.rxPort;
        c.TxPort = e.txPort;
        c.Model = c.Display = c.Sections = c.LogsPath = "";
        scales.push_back(c);
    }
    std::vector<std::string> texts;
    for (long i = 0; i < job.registers; ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "AGM%06ld0010000250SCALE BENCH ITEM", i % 1000000);
        texts.push_back(text);
    }
    std::vector<RegisterElement> registers;
    for (const std::string& t : texts)
        registers.push_back(RegisterElement{t.c_str(), 0});

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    std::string result = RegistersSend(scales.data(), static_cast<int32_t>(job.scales),
                                       registers.data(), static_cast<int32_t>(job.registers), 0, 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);

    nlohmann::json report = nlohmann::json::parse(KestrolanLastReport(), nullptr, false);
    long ok = 0;
    std::vector<double> scaleSeconds;
    if (report.is_object())
        for (const nlohmann::json& scale : report["scales"]) {
            ok += scale["outcome"] == "ok" ? 1 : 0;
            scaleSeconds.push_back(scale.value("seconds", 0.0));
        }
    std::sort(scaleSeconds.begin(), scaleSeconds.end());
    const nlohmann::json workers = report.is_object()
                                       ? report.value("workers", nlohmann::json::object())
                                       : nlohmann::json::object();

    const double units = static_cast<double>(job.scales) * static_cast<double>(job.registers);
    const double cpu = CpuSeconds(after) - CpuSeconds(before);
    const double perRegister = cpu / units;
    const unsigned cores = UsableCores();
    const double floor = units * perRegister / cores + kCloseSeconds;
    const double paced = job.registers * kPacingSeconds + kCloseSeconds;
    const char* name = "scale";
    std::printf("%s %ldx%ld: job %.3f s = %.3f x the paced ideal (%.3f s) = %.3f x the CPU floor "
                "(%.3f s on %u cores)\n",
                name, job.scales, job.registers, seconds, seconds / paced, paced, seconds / floor,
                floor, cores);
    std::printf("%s %ldx%ld: CPU %.3f s = %.2f us per register\n", name, job.scales, job.registers,
                cpu, perRegister * 1e6);
    std::printf("%s %ldx%ld: workers places %d threads %d waited %d longest wait %.3f s, "
                "start-up %.3f s\n",
                name, job.scales, job.registers, workers.value("places", 0),
                workers.value("threads", 0), workers.value("waited", 0),
                workers.value("longest_wait_seconds", 0.0), workers.value("start_seconds", 0.0));
    if (!scaleSeconds.empty())
        std::printf("%s %ldx%ld: each scale's worker: shortest %.3f s, median %.3f s, longest "
                    "%.3f s; the job by its report %.3f s\n",
                    name, job.scales, job.registers, scaleSeconds.front(),
                    scaleSeconds[scaleSeconds.size() / 2], scaleSeconds.back(),
                    report.value("seconds", 0.0));
    std::printf("%s %ldx%ld: result %.60s%s, %ld of %ld scales ok in the report\n", name,
                job.scales, job.registers, result.c_str(), result.size() > 60 ? "..." : "", ok,
                job.scales);
    std::fflush(stdout);
    return result == "OK" && ok == job.scales;
}

bool RunOne(const Job& job, const Settings& settings) {
    Swarms swarms(settings, job.scales);
    if (static_cast<long>(swarms.endpoints.size()) != job.scales) {
        std::fprintf(stderr, "scale_bench: the swarms did not start %ld scales\n", job.scales);
        return false;
    }
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) std::_Exit(RunJob(job, settings, swarms.endpoints) ? 0 : 1);
    int status = 0;
    bool ran = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    rusage jobAndBefore{}, swarmsToo{};
    getrusage(RUSAGE_CHILDREN, &jobAndBefore);
    long complete = swarms.Stop(job.registers);
    getrusage(RUSAGE_CHILDREN, &swarmsToo);
    // The swarms are the scales' processors: what they took of the machine is not the library's.
    const double swarmCpu = CpuSeconds(swarmsToo) - CpuSeconds(jobAndBefore);
    std::printf("scale %ldx%ld: the swarms' CPU %.3f s = %.2f us per register\n", job.scales,
                job.registers, swarmCpu,
                swarmCpu * 1e6 / (static_cast<double>(job.scales) * job.registers));
    std::printf("scale %ldx%ld: journals: %ld of %ld scales accepted all %ld registers in "
                "order\n",
                job.scales, job.registers, complete, job.scales, job.registers);
    std::fflush(stdout);
    return ran && complete == job.scales;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Job> jobs;
    Settings settings;
    fs::path self = fs::canonical("/proc/self/exe").parent_path();
    settings.swarmProgram = (self / "scale_swarm").string();
    settings.work = fs::current_path() / "scale_bench_work";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        Job job;
        bool value = i + 1 < argc;
        if (a == "--job" && value &&
            std::sscanf(argv[i + 1], "%ldx%ld", &job.scales, &job.registers) == 2) {
            jobs.push_back(job);
            ++i;
        } else if (a == "--descriptor-limit" && value) {
            settings.descriptorLimit = std::atol(argv[++i]);
        } else if (a == "--max-workers" && value) {
            settings.maxWorkers = std::atol(argv[++i]);
        } else if (a == "--swarms" && value) {
            settings.swarms = std::atoi(argv[++i]);
        } else if (a == "--swarm-cores" && value) {
            settings.swarmCores = std::atoi(argv[++i]);
        } else if (a == "--work" && value) {
            settings.work = argv[++i];
        } else {
            std::fprintf(stderr, "usage: scale_bench [--job SCALESxREGISTERS]... "
                                 "[--descriptor-limit N] [--max-workers N] [--swarms P] "
                                 "[--swarm-cores N] [--work DIR]\n");
            return 2;
        }
    }
    if (jobs.empty()) jobs = {{1000, 100}};
    if (settings.swarms < 1) settings.swarms = 1;
    // The scales have processors of their own: the swarms run on cores the job does not use, so
    // that what they take of the machine is not counted against the job's CPU floor.
    std::vector<int> cpus = UsableCpus();
    int swarmCores = settings.swarmCores;
    // A third: the swarms take about a third of what the job takes per register.
    if (swarmCores < 0) swarmCores = cpus.size() >= 4 ? static_cast<int>(cpus.size() / 3) : 0;
    if (swarmCores > 0 && swarmCores < static_cast<int>(cpus.size())) {
        settings.jobCpus.assign(cpus.begin(), cpus.end() - swarmCores);
        settings.swarmCpus.assign(cpus.end() - swarmCores, cpus.end());
        std::printf("scale: the job on %zu cores, the swarms on %d others\n",
                    settings.jobCpus.size(), swarmCores);
    }
    // The swarms need two listening sockets and a link per scale.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    fs::create_directories(settings.work);
    int failures = 0;
    for (const Job& job : jobs)
        failures += RunOne(job, settings) ? 0 : 1;
    fs::remove_all(settings.work);
    return failures == 0 ? 0 : 1;
}

// The send log's cost on a whole job: the same 1,000 registers to one simulated scale over
// loopback, without the log (RegistersSend) and with it (RegistersSend2), then the ratio. The
// same for a host's event callback and the job report: RegistersSend with a callback that
// counts every event, and the report read after each job.
// The log stays on for the rest of the process once RegistersSend2 has run, so every plain
// job is measured first. Runs in a folder of its own with Logs/SendTest and tmp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrolan.h"
#include "scale_farm.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRegisters = 1000;

// The benchmark functions receive only a State, so they share the job through this one global. The
// C structs hold borrowed pointers: scale points into address and registers into texts, so neither
// may change once main has filled them.
struct Bench {
    scalesim::ScaleFarm* farm = nullptr;
    std::string address;
    ScaleConfig scale{};
    std::vector<std::string> texts;
    std::vector<RegisterElement> registers;
    std::vector<double> plainSeconds, loggedSeconds, eventSeconds;
    // Atomic, so the count holds whichever thread the callback runs on. It is not reset between
    // repetitions, so main divides the total by the number of jobs.
    std::atomic<int64_t> events{0};
    size_t reportBytes = 0;
};

Bench bench;

void KESTROLAN_CALL CountEvent(const KestrolanEvent* event, void* user) {
    static_cast<std::atomic<int64_t>*>(user)->fetch_add(event->kind > 0 ? 1 : 0);
}

enum class Kind { Plain, Events, Logged };

void RunJob(benchmark::State& state, Kind kind) {
    using Clock = std::chrono::steady_clock;
    // Set before the clock starts, so installing the callback is not part of the measured time.
    KestrolanSetEventCallback(kind == Kind::Events ? CountEvent : nullptr, &bench.events);
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const char* result =
            kind == Kind::Logged
                ? RegistersSend2(&bench.scale, 1, bench.registers.data(), kRegisters, 0, 0)
                : RegistersSend(&bench.scale, 1, bench.registers.data(), kRegisters, 0, 0);
        // Read before the clock is taken again, so fetching the report and walking its whole text
        // count towards the job's time. Only the last job's size is kept.
        if (kind == Kind::Events) bench.reportBytes = std::strlen(KestrolanLastReport());
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A failed job leaves no sample behind, so the medians cover only jobs that returned OK.
        if (std::string(result) != "OK") {
            state.SkipWithError(("job failed: " + std::string(result)).c_str());
            return;
        }
        // UseManualTime makes the framework report this value instead of its own timing. The same
        // seconds are kept for the medians in main.
        state.SetIterationTime(seconds);
        (kind == Kind::Logged   ? bench.loggedSeconds
         : kind == Kind::Events ? bench.eventSeconds
                                : bench.plainSeconds)
            .push_back(seconds);
    }
    KestrolanSetEventCallback(nullptr, nullptr);
    state.counters["registers"] = kRegisters;
}

void BM_RegistersSend(benchmark::State& state) {
    RunJob(state, Kind::Plain);
}
void BM_RegistersSendWithEvents(benchmark::State& state) {
    RunJob(state, Kind::Events);
}
void BM_RegistersSend2(benchmark::State& state) {
    RunJob(state, Kind::Logged);
}

// Plain first: see the note at the top.
BENCHMARK(BM_RegistersSend)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Benchmarks run in the order they are registered, so this one has to stay ahead of
// BM_RegistersSend2 to be compared with the plain job without the log.
BENCHMARK(BM_RegistersSendWithEvents)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistersSend2)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Sorts its own copy, so the samples keep their order. Three samples 1.4, 0.9, 1.0 give index 1,
// which is 1.0; an even count gives the upper of the middle two, and no samples give 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    fs::path work = fs::current_path() / "log_bench_work";
    fs::remove_all(work);
    fs::create_directories(work / "Logs" / "SendTest");
    fs::create_directories(work / "tmp");
    // The work path is absolute, so it stays valid for the journals and the final removal after
    // this change of folder.
    fs::current_path(work);

    scalesim::FarmOptions options;
    scalesim::ScaleSpec spec;
    spec.address = "127.0.0.61";
    options.scales.push_back(spec);
    options.journalDir = work.string();
    scalesim::ScaleFarm farm(options);
    std::string error;
    if (!farm.Start(&error)) {
        std::fprintf(stderr, "log_bench: %s\n", error.c_str());
        return 1;
    }
    bench.farm = &farm;
    bench.address = farm.Endpoints()[0].address;
    bench.scale.MasterAddress = 5;
    bench.scale.IpAddress = bench.address.c_str();
    bench.scale.RxPort = farm.Endpoints()[0].rxPort;
    bench.scale.TxPort = farm.Endpoints()[0].txPort;
    bench.scale.Model = bench.scale.Display = bench.scale.Sections = bench.scale.LogsPath = "";
    for (int i = 0; i < kRegisters; ++i) {
        char text[140];
        // For i = 7 this gives "L2000007ITEM DESCRIPTION", 24 characters, so each register has a
        // different text of the same length.
        std::snprintf(text, sizeof text, "L2%06d%s", i, "ITEM DESCRIPTION");
        bench.texts.push_back(text);
    }
    // A second loop because a growing vector moves its strings, which can invalidate pointers from
    // c_str(). They are taken only once texts is complete.
    for (const std::string& t : bench.texts)
        bench.registers.push_back({t.c_str(), 0});

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    farm.Stop();

    double plain = Median(bench.plainSeconds), logged = Median(bench.loggedSeconds);
    double withEvents = Median(bench.eventSeconds);
    // A median of 0 means that kind has no samples, for example when a filter on the command line
    // left it out. Skipping it also avoids dividing by zero. Medians of 5.0 s and 5.1 s would
    // print +2.00 %.
    if (plain > 0 && withEvents > 0) {
        std::printf("median job: RegistersSend %.3f s, with a callback and the report %.3f s; "
                    "events and report cost %+.2f %% (%lld events, report %zu bytes per job; "
                    "target: within noise)\n",
                    plain, withEvents, (withEvents / plain - 1.0) * 100.0,
                    static_cast<long long>(bench.events.load() /
                                           std::max<size_t>(1, bench.eventSeconds.size())),
                    bench.reportBytes);
    }
    if (plain > 0 && logged > 0) {
        std::printf("median job: RegistersSend %.3f s, RegistersSend2 %.3f s; the log costs "
                    "%+.2f %% (budget 10 %%)\n",
                    plain, logged, (logged / plain - 1.0) * 100.0);
    }
    // Steps out of the work folder before deleting it, so the process is not left in a removed
    // directory.
    fs::current_path(work.parent_path());
    fs::remove_all(work);
    return 0;
}

// What an image job costs beside its pacing: 200 chunks (104,000 bytes) to 1 and to 64
// simulated scales over loopback, the scales served in parallel. The pacing alone is
// 200 x 5 ms; every worker also waits a fixed 500 ms before it closes its link, which the
// second ratio leaves out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kestrolan.h"
#include "scale_farm.h"

namespace fs = std::filesystem;

namespace {

constexpr int kChunks = 200;
constexpr int kMaxScales = 64;
// 200 x 0.005 s makes exactly one second, so the ratios printed at the end equal the seconds they
// are computed from.
constexpr double kPacingSeconds = kChunks * 0.005;
constexpr double kCloseDelaySeconds = 0.5;

// Filled by main before the benchmarks run and read by it afterwards. The strings in addresses
// back the IpAddress pointers in scales, so they must stay unchanged while jobs run.
struct Bench {
    std::vector<std::string> addresses;
    std::vector<ScaleConfig> scales;
    std::vector<uint8_t> image;
    std::map<int, std::vector<double>> seconds; // by scale count
};

Bench bench;

void BM_ImageJob(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    int scaleCount = static_cast<int>(state.range(0));
    // Builds the full report of a successful job, with the image size once per scale: two scales
    // would give "{0}{OK}{104000#104000#}". One scale with another byte count makes the comparison
    // fail.
    std::string expected = "{0}{OK}{";
    for (int i = 0; i < scaleCount; ++i)
        expected += std::to_string(bench.image.size()) + "#";
    expected += "}";
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const char* report =
            MultiImageSendBytes(bench.scales.data(), scaleCount, bench.image.data(),
                                static_cast<int32_t>(bench.image.size()), 0, 0);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Compared after the clock has been read, so the check costs nothing in the figure. A
        // failed job returns before its time is stored and stays out of the median.
        if (expected != report) {
            state.SkipWithError(("job failed: " + std::string(report)).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        // Kept apart from the library's own statistics, because main computes its ratios from
        // these times.
        bench.seconds[scaleCount].push_back(seconds);
    }
    state.counters["chunks"] = kChunks;
    state.counters["scales"] = scaleCount;
}

// One job per repetition, so each scale count collects three times. Manual time makes the
// benchmark report the seconds measured around the send call.
BENCHMARK(BM_ImageJob)
    ->Arg(1)
    ->Arg(kMaxScales)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Takes a copy, so sorting leaves the caller's order alone. Three values give the middle one, an
// even count the upper of the two middle ones, and an empty list 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    fs::path work = fs::current_path() / "image_bench_work";
    fs::remove_all(work);
    fs::create_directories(work);

    scalesim::FarmOptions options;
    for (int i = 0; i < kMaxScales; ++i) {
        scalesim::ScaleSpec spec;
        spec.address = "127.0.44." + std::to_string(i + 10);
        options.scales.push_back(spec);
    }
    options.journalDir = work.string();
    scalesim::ScaleFarm farm(options);
    std::string error;
    if (!farm.Start(&error)) {
        std::fprintf(stderr, "image_bench: %s\n", error.c_str());
        return 1;
    }
    // The addresses are completed in a loop of their own before c_str() is called on them: a
    // growing vector may move its strings, and pointers taken earlier would then dangle.
    for (int i = 0; i < kMaxScales; ++i)
        bench.addresses.push_back(farm.Endpoints()[i].address);
    for (int i = 0; i < kMaxScales; ++i) {
        ScaleConfig c{};
        c.MasterAddress = i;
        c.IpAddress = bench.addresses[i].c_str();
        c.RxPort = farm.Endpoints()[i].rxPort;
        c.TxPort = farm.Endpoints()[i].txPort;
        c.Model = c.Display = c.Sections = c.LogsPath = "";
        bench.scales.push_back(c);
    }
    bench.image.resize(kChunks * 520);
    // Fills the image with a repeating pattern instead of zeros; the cast keeps the low byte, so
    // index 20 gives 260 and is stored as 4.
    for (size_t i = 0; i < bench.image.size(); ++i)
        bench.image[i] = static_cast<uint8_t>(i * 13);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    farm.Stop();

    for (const auto& entry : bench.seconds) {
        double job = Median(entry.second);
        // A median of 1.6 s prints as 1.600 x the pacing and, with the half second taken off, as
        // 1.100 x. Counts left out by a benchmark filter have no entry and print nothing.
        std::printf("median job, %d chunks to %2d scale(s): %.3f s = %.3f x (%d x 5 ms); "
                    "without the 500 ms pause before closing %.3f x (target 1.10)\n",
                    kChunks, entry.first, job, job / kPacingSeconds, kChunks,
                    (job - kCloseDelaySeconds) / kPacingSeconds);
    }
    // Removed after the farm has stopped, since its journals are in this folder.
    fs::remove_all(work);
    return 0;
}

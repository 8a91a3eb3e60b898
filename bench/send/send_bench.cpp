// Job time of RegistersSend against simulated scales, as a ratio of the ideal pacing
// (registers x 5 ms): one scale, then 64 scales at once. The library, the stand-in
// communication library and the scales (in this process) talk over loopback.
//
//   send_bench [--registers N] [--scales A,B,...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrolan.h"
#include "scale_farm.h"

namespace {

constexpr double kPacingSeconds = 0.005; // the pause after every accepted register
constexpr double kCloseSeconds = 0.5;    // the pause before each worker closes its link

struct Result {
    double seconds = 0;
    std::string text;
    int accepted = 0; // fewest registers any scale journaled
};

Result RunJob(int scaleCount, int registerCount) {
    scalesim::FarmOptions options;
    options.journalDir = "send_bench_journals";
    for (int i = 0; i < scaleCount; ++i) {
        scalesim::ScaleSpec s;
        s.address = "127.0.1." + std::to_string(i + 1);
        options.scales.push_back(s);
    }
    scalesim::ScaleFarm farm(options);
    std::string error;
    if (!farm.Start(&error)) {
        std::fprintf(stderr, "send_bench: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<ScaleConfig> scales;
    for (int i = 0; i < scaleCount; ++i) {
        const scalesim::ScaleEndpoint& e = farm.Endpoints()[static_cast<size_t>(i)];
        ScaleConfig c{};
        c.MasterAddress = i;
        c.IpAddress = e.address.c_str();
        c.TxPort = e.txPort;
        c.RxPort = e.rxPort;
        c.Model = "";
        c.Display = "";
        c.Sections = "";
        c.LogsPath = "";
        scales.push_back(c);
    }
    std::vector<std::string> texts;
    for (int i = 0; i < registerCount; ++i)
        texts.push_back("AGM" + std::to_string(100000 + i));
    std::vector<RegisterElement> registers;
    for (const std::string& t : texts)
        registers.push_back(RegisterElement{t.c_str(), 0});

    Result r;
    auto start = std::chrono::steady_clock::now();
    r.text = RegistersSend(scales.data(), scaleCount, registers.data(), registerCount, 0, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    farm.Stop();
    r.accepted = registerCount;
    for (int i = 0; i < scaleCount; ++i) {
        int n = farm.Counts(static_cast<size_t>(i)).accepted;
        if (n < r.accepted) r.accepted = n;
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    int registerCount = 1000;
    std::vector<int> scaleCounts = {1, 64};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--registers" && i + 1 < argc) {
            registerCount = std::atoi(argv[++i]);
        } else if (a == "--scales" && i + 1 < argc) {
            scaleCounts.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                scaleCounts.push_back(std::atoi(item.c_str()));
        } else {
            std::fprintf(stderr, "usage: send_bench [--registers N] [--scales A,B,...]\n");
            return 2;
        }
    }
    const double ideal = registerCount * kPacingSeconds;
    std::printf("ideal: %d registers x 5 ms = %.3f s\n", registerCount, ideal);
    int failures = 0;
    for (int scales : scaleCounts) {
        Result r = RunJob(scales, registerCount);
        // The send loop alone, without the fixed pause before each worker closes its link.
        double loop = r.seconds - kCloseSeconds;
        std::printf("%2d scale%s: job %.3f s, ratio %.3f (send loop %.3f s, ratio %.3f), "
                    "result %s, every scale journaled %d\n",
                    scales, scales == 1 ? " " : "s", r.seconds, r.seconds / ideal, loop,
                    loop / ideal, r.text.c_str(), r.accepted);
        if (r.text != "OK" || r.accepted != registerCount) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

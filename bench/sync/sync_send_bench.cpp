// A sync against a full send, in one run: 64 simulated scales, an items file of 10,000 items.
// DataSend sends every item; a first DataSync does the same and writes the ledgers; then 1 % of
// the prices change and DataSync sends only those. Prints both job times, their ratio (target:
// at most 0.03) and the process's peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrolan.h"
#include "scale_farm.h"

namespace {

void WriteItems(int count, int changedEvery) {
    std::ofstream out("kestrolanItems.txt", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < count; ++i) {
        bool changed = changedEvery > 0 && i % changedEvery == 0;
        out << (100000 + i) << ",1," << (changed ? "9.99" : "1.25") << ",ITEM" << i
            << ",1,3,,0,0,0,\r\n";
    }
}

double Timed(const char* (*job)(), std::string* result) {
    auto start = std::chrono::steady_clock::now();
    *result = job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int scaleCount = 64, itemCount = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--scales") scaleCount = std::atoi(argv[i + 1]);
        if (a == "--items") itemCount = std::atoi(argv[i + 1]);
    }
    std::filesystem::path folder = std::filesystem::current_path() / "sync_send_bench_run";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);

    scalesim::FarmOptions options;
    options.journalDir = "journals";
    for (int i = 0; i < scaleCount; ++i) {
        scalesim::ScaleSpec s;
        s.address = "127.0.2." + std::to_string(i + 1);
        options.scales.push_back(s);
    }
    scalesim::ScaleFarm farm(options);
    std::string error;
    if (!farm.Start(&error)) {
        std::fprintf(stderr, "sync_send_bench: %s\n", error.c_str());
        return 1;
    }
    std::ofstream ini("kestrolanScales.ini", std::ios::binary | std::ios::trunc);
    ini << "[config]\r\nscales=" << scaleCount << "\r\n";
    for (int i = 0; i < scaleCount; ++i) {
        const scalesim::ScaleEndpoint& e = farm.Endpoints()[static_cast<size_t>(i)];
        char name[16];
        std::snprintf(name, sizeof name, "scale%02d", i + 1);
        ini << "[" << name << "]\r\nMasterAddress=" << (i % 100) << "\r\nIpAddress=" << e.address
            << "\r\nRxPort=" << e.rxPort << "\r\nTxPort=" << e.txPort << "\r\n";
    }
    ini.close();

    WriteItems(itemCount, 0);
    std::string fullResult, firstResult, syncResult;
    double full = Timed(DataSend, &fullResult);
    double first = Timed(DataSync, &firstResult);
    WriteItems(itemCount, 100); // 1 % of the items change
    double sync = Timed(DataSync, &syncResult);
    farm.Stop();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("sync_send_bench: %d scales x %d items; DataSend %.3f s (%s), first DataSync "
                "%.3f s (%s), DataSync with 1 %% changed %.3f s (%s); ratio %.4f (target <= "
                "0.03); peak memory %.1f MB (simulated scales included)\n",
                scaleCount, itemCount, full, fullResult.c_str(), first, firstResult.c_str(), sync,
                syncResult.c_str(), sync / full, usage.ru_maxrss / 1024.0);
    return fullResult == "OK" && syncResult == "OK" ? 0 : 1;
}

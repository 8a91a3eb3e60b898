// The time from KestrolanCancel to the return of the job's call, in each wait a job can be in
// when the cancel comes: waiting for a ledger lock that another sync holds (DataSyncFiles), a
// connection try to a scale that does not answer (a switched-off scale), a register whose
// answer does not come (a stalled scale), and a send under way to a healthy scale. Each wait is
// cancelled `--runs` times (10 by default) at a different moment of the wait; the figures are
// the smallest, the median and the largest. The limits are the defaults (10 s a connection
// try, 10 s an answer), so a wait that a cancel did not end shows as seconds.
//
//   cancel_bench [--runs N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrolan.h"
#include "platform/file_lock.h"
#include "scale_farm.h"
#include "sync/ledger_file.h"
#include "unanswered_scale.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kSendRegisters = 2000; // ten seconds of registers: the send is under way
// Where in the wait the cancel comes: this long after the wait began, plus a step per run.
constexpr int kFirstMilliseconds = 200;
constexpr int kStepMilliseconds = 70;
constexpr int kOtherSyncSeconds = 10; // how long the other sync holds the ledger's lock

scalesim::ScaleSpec ScaleAt(const char* address, int stallFrom = 0) {
    scalesim::ScaleSpec spec;
    spec.address = address;
    spec.stallFrom = stallFrom;
    return spec;
}

struct Scales {
    explicit Scales(const scalesim::ScaleSpec& spec) {
        scalesim::FarmOptions options;
        options.journalDir = "cancel_bench_journals";
        options.scales.push_back(spec);
        farm.reset(new scalesim::ScaleFarm(options));
        std::string error;
        if (!farm->Start(&error)) {
            std::fprintf(stderr, "cancel_bench: %s\n", error.c_str());
            std::exit(1);
        }
        const scalesim::ScaleEndpoint& e = farm->Endpoints()[0];
        address = e.address;
        record.MasterAddress = 1;
        record.IpAddress = address.c_str();
        record.RxPort = e.rxPort;
        record.TxPort = e.txPort;
        record.Model = record.Display = record.Sections = record.LogsPath = "";
    }
    std::unique_ptr<scalesim::ScaleFarm> farm;
    std::string address;
    ScaleConfig record{};
};

struct Registers {
    explicit Registers(int count) {
        for (int i = 0; i < count; ++i)
            texts.push_back("AGM" + std::to_string(100000 + i));
        for (const std::string& t : texts)
            elements.push_back(RegisterElement{t.c_str(), 0});
    }
    std::vector<std::string> texts;
    std::vector<RegisterElement> elements;
};

std::atomic<bool> connecting{false};
void KESTROLAN_CALL WatchConnecting(const KestrolanEvent* event, void*) {
    if (event->kind == KESTROLAN_EVENT_CONNECTING) connecting = true;
}

// Runs `call` on a thread of its own; once `waiting` says the wait began, sleeps `delay`,
// cancels (again until a job answers) and returns the seconds from the first cancel to the
// return.
template <typename Call, typename Waiting>
double CancelAfter(Call call, Waiting waiting, int delayMilliseconds) {
    std::atomic<bool> returned{false};
    Clock::time_point end;
    std::thread job([&] {
        call();
        end = Clock::now();
        returned = true;
    });
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!waiting() && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds));
    // From the first cancel: one that found no running job (0) did not end the wait.
    const Clock::time_point asked = Clock::now();
    while (KestrolanCancel() != 1 && !returned)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job.join();
    return std::chrono::duration<double>(end - asked).count();
}

double LockWait(int delay) {
    Scales scales(ScaleAt("127.0.91.10"));
    const fs::path folder = fs::absolute("cancel_bench_sync");
    fs::remove_all(folder);
    fs::create_directories(folder / "kestrolanLedgers");
    const std::string ini = (folder / "kestrolanScales.ini").string();
    const std::string items = (folder / "kestrolanItems.txt").string();
    std::ofstream(ini) << "[config]\r\nscales=1\r\n[scale01]\r\nMasterAddress=1\r\nIpAddress="
                       << scales.address << "\r\nRxPort=" << scales.record.RxPort
                       << "\r\nTxPort=" << scales.record.TxPort << "\r\nGroup=0\r\nLogsPath=\r\n";
    std::ofstream(items) << "1,1,1.00,ITEM1,1,3,,0,0,0,\r\n";
    // Another sync of the scale, as far as the lock says.
    platform::FileLock other;
    const std::string ledger = ledger::LedgerPath(ledger::LedgerFolder(ini.c_str()), scales.record);
    if (!other.Lock(ledger::LedgerLockPath(ledger).c_str(), nullptr)) {
        std::fprintf(stderr, "cancel_bench: cannot lock %s\n", ledger.c_str());
        std::exit(1);
    }
    // The other sync ends kOtherSyncSeconds after the cancel, should the cancel not end the wait.
    const Clock::time_point started = Clock::now();
    std::atomic<bool> returned{false};
    std::thread otherSync([&] {
        const auto end = started + std::chrono::milliseconds(100 + delay) +
                         std::chrono::seconds(kOtherSyncSeconds);
        while (!returned && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        other.Unlock();
    });
    const double seconds = CancelAfter(
        [&] {
            DataSyncFiles(ini.c_str(), items.c_str(), 1);
            returned = true;
        },
        [&] { return Clock::now() - started > std::chrono::milliseconds(100); }, delay);
    otherSync.join();
    return seconds;
}

double ConnectWait(int delay) {
    scalesim::UnansweredScale off("127.0.91.20");
    if (!off.Ready()) {
        std::fprintf(stderr, "cancel_bench: no switched-off scale at %s\n", off.Address().c_str());
        std::exit(1);
    }
    ScaleConfig record{};
    record.MasterAddress = 1;
    record.IpAddress = off.Address().c_str();
    record.RxPort = record.TxPort = off.Port();
    record.Model = record.Display = record.Sections = record.LogsPath = "";
    Registers registers(10);
    connecting = false;
    KestrolanSetEventCallback(WatchConnecting, nullptr);
    const double seconds =
        CancelAfter([&] { RegistersSend(&record, 1, registers.elements.data(), 10, 0, 0); },
                    [] { return connecting.load(); }, delay);
    KestrolanSetEventCallback(nullptr, nullptr);
    return seconds;
}

double AnswerWait(int delay) {
    Scales scales(ScaleAt("127.0.91.30", 2));
    Registers registers(10);
    return CancelAfter(
        [&] { RegistersSend(&scales.record, 1, registers.elements.data(), 10, 0, 0); },
        [&] { return scales.farm->Counts(0).stalled > 0; }, delay);
}

double SendingWait(int delay) {
    Scales scales(ScaleAt("127.0.91.40"));
    Registers registers(kSendRegisters);
    return CancelAfter(
        [&] { RegistersSend(&scales.record, 1, registers.elements.data(), kSendRegisters, 0, 0); },
        [&] { return scales.farm->Counts(0).accepted > 0; }, delay);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 10;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: cancel_bench [--runs N]\n");
            return 2;
        }
    }
    struct Wait {
        const char* name;
        double (*run)(int delay);
    } waits[] = {{"lock", LockWait},
                 {"connect", ConnectWait},
                 {"answer", AnswerWait},
                 {"sending", SendingWait}};
    std::printf("seconds from KestrolanCancel to the call's return, %d runs each\n", runs);
    for (const Wait& wait : waits) {
        std::vector<double> seconds;
        for (int k = 0; k < runs; ++k)
            seconds.push_back(wait.run(kFirstMilliseconds + k * kStepMilliseconds));
        std::sort(seconds.begin(), seconds.end());
        std::printf("%-8s min %.3f  median %.3f  max %.3f  (", wait.name, seconds.front(),
                    seconds[seconds.size() / 2], seconds.back());
        for (size_t k = 0; k < seconds.size(); ++k)
            std::printf("%s%.3f", k ? " " : "", seconds[k]);
        std::printf(")\n");
        std::fflush(stdout);
    }
    return 0;
}

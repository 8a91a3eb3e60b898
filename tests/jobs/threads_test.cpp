// Two host threads that call send entry points at the same time, against the scripted fake
// communication library: the calls run one after the other, each caller reads its own result for
// as long as it keeps it, and a reception that waits on a third thread is not held up by them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_wirex_client.h"
#include "kestrolan.h"
#include "platform/platform.h"
#include "reception/probe_socket.h"
#include "jobs/send_fixture.h"

namespace {

using send_test::Job;
using send_test::ScaleSpec;

// 10.0.0.1 answers; the others refuse every connection, which fails their jobs at once.
constexpr const char* kAnswering = "10.0.0.1";
const char* const kRefusing[] = {"10.0.0.2", "10.0.0.3", "10.0.0.4"};

Job ScalesAt(std::initializer_list<const char*> addresses) {
    Job job;
    int master = 1;
    for (const char* address : addresses)
        job.AddScale(ScaleSpec{master++, address});
    job.AddRegister("AGM1000");
    job.AddRegister("AGM1001");
    return job;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Both threads start each round together and compare their results once both calls are over.
class Rendezvous {
  public:
    void Arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        int round = round_;
        if (++waiting_ == 2) {
            waiting_ = 0;
            ++round_;
            wake_.notify_all();
            return;
        }
        wake_.wait(lock, [&] { return round_ != round; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    int waiting_ = 0;
    int round_ = 0;
};

// One host call and what it must give; `extra` checks more once the call has returned.
struct Call {
    std::string what;
    std::function<const char*()> run;
    std::string expected;
    std::function<void()> extra;
};

class TwoHostThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
        for (const char* address : kRefusing)
            fake.Script("ClientConnectEx2", address, {}, 0);
    }
    void TearDown() override {
        std::filesystem::remove("kestrolanScales.ini");
        std::filesystem::remove("kestrolanItems.txt");
        std::filesystem::remove("kestrolanResults.txt");
    }
    FakeWirex fake;
};

TEST_F(TwoHostThreads, FiftyPairsOfJobsAtOnceEachGetTheirOwnResult) {
    // Host A's jobs fail, each on another scale and through another entry point; host B's
    // succeed. A result of the other host's job, or one overwritten by it later, shows at once.
    Job refusedRegisters = ScalesAt({kRefusing[0]});
    Job refusedItems = ScalesAt({kRefusing[1]});
    Job refusedImage = ScalesAt({kRefusing[0]});
    Job answering = ScalesAt({kAnswering});
    std::vector<uint8_t> image(520, 'i');
    ItemRecord item = {};
    item.itemCode = 42;
    item.description = "PAN";
    item.dateText = "";
    item.longText = "";
    ExtendedItemRecord extended = {};
    extended.registerKind = 'A';
    extended.itemCode = 43;
    extended.description = extended.description2 = extended.dateText = "";
    extended.secondDateText = extended.shortText = extended.longText = "";
    {
        std::ofstream ini("kestrolanScales.ini", std::ios::binary);
        ini << "[config]\r\nscales=1\r\n[scale01]\r\nMasterAddress=4\r\nIpAddress=" << kRefusing[2]
            << "\r\n";
        std::ofstream items("kestrolanItems.txt", std::ios::binary);
        items << "42,1,1.50,PAN,1,3,25/12/2024,0,0,0,\r\n";
    }

    const std::vector<Call> hostA = {
        {"RegistersSend",
         [&] {
             return RegistersSend(refusedRegisters.Scales(), 1, refusedRegisters.Registers(), 2, 0,
                                  0);
         },
         kRefusing[0], nullptr},
        {"ItemsSend", [&] { return ItemsSend(refusedItems.Scales(), 1, &item, 1, 0, 0); },
         kRefusing[1], nullptr},
        {"MultiImageSendBytes",
         [&] { return MultiImageSendBytes(refusedImage.Scales(), 1, image.data(), 520, 0, 0); },
         std::string("{-1}{") + kRefusing[0] + "}{0#}", nullptr},
        {"DataSend", [] { return DataSend(); }, kRefusing[2],
         [] { EXPECT_EQ(ReadFile("kestrolanResults.txt"), std::string(kRefusing[2]) + "\r\n"); }},
    };
    const std::vector<Call> hostB = {
        {"RegistersSend",
         [&] { return RegistersSend(answering.Scales(), 1, answering.Registers(), 2, 0, 0); }, "OK",
         nullptr},
        {"ItemsSend2", [&] { return ItemsSend2(answering.Scales(), 1, &extended, 1, 0, 0); }, "OK",
         nullptr},
        {"MultiImageSendBytes",
         [&] { return MultiImageSendBytes(answering.Scales(), 1, image.data(), 520, 0, 0); },
         "{0}{OK}{520#}", nullptr},
        {"RegistersSend",
         [&] { return RegistersSend(answering.Scales(), 1, answering.Registers(), 2, 0, 0); }, "OK",
         nullptr},
    };

    constexpr int kPairs = 50;
    Rendezvous rendezvous;
    auto host = [&](const std::vector<Call>& calls, const char* name) {
        for (int pair = 0; pair < kPairs; ++pair) {
            const Call& call = calls[static_cast<size_t>(pair) % calls.size()];
            rendezvous.Arrive();
            const char* result = call.run();
            rendezvous.Arrive(); // the other host's call of this pair has returned too
            EXPECT_EQ(std::string(result ? result : "(null)"), call.expected)
                << name << " pair " << pair << ": " << call.what;
            if (call.extra) call.extra();
        }
    };
    std::thread a(host, std::cref(hostA), "host A");
    std::thread b(host, std::cref(hostB), "host B");
    a.join();
    b.join();
    // Host A's scales were only ever asked to connect.
    for (const char* address : kRefusing)
        EXPECT_TRUE(fake.CallsOf("SendRegisterEx2", address).empty()) << address;
}

// A send job of one thread while another thread's reception waits for a register: the send
// runs to its end at once, and the reception is then cancelled as before.
TEST_F(TwoHostThreads, ASendWhileAReceptionWaitsRunsAtOnce) {
    ProbeSocket probe;
    fake.Script("ServerConnectToEx2", "", {probe.Value()});
    fake.SetBlockingRead(true);
    int32_t socket = 0;
    uint8_t buffer[130];
    std::atomic<int32_t> received{INT_MIN};
    std::thread reader(
        [&] { received = ReadRegister(&socket, buffer, 0, 3100, 0, 10, 10, "rx-log"); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fake.WaitingReads() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(fake.WaitingReads(), 1);

    Job job = ScalesAt({kAnswering, kRefusing[0]});
    EXPECT_STREQ(RegistersSend(job.Scales(), 2, job.Registers(), 2, 0, 0), kRefusing[0]);
    EXPECT_EQ(fake.WaitingReads(), 1) << "the reception still waits";

    int32_t seen = __atomic_load_n(&socket, __ATOMIC_ACQUIRE);
    EXPECT_EQ(CancelReadRegister(&seen, "rx-log"), 31);
    reader.join();
    EXPECT_EQ(received.load(), -1);
    EXPECT_EQ(socket, 0);
}

} // namespace

// The job core inside the process against the scripted fake: what each scale's outcome record
// holds after the faults of the send loop, which events a job and its workers emit and in what
// order, and a scale given a list of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "events/host_event_sink.h"
#include "fake_wirex_client.h"
#include "jobs/job.h"
#include "jobs/send_fixture.h"

namespace {

using send_test::ExpectedWire;
using K = JobEventKind;

// Every event by scale in arrival order; the job's own under scale -1.
class RecordingSink final : public JobEventSink {
  public:
    // Workers of different scales call this from their own threads, so both maps are changed only
    // under the lock.
    void OnEvent(const JobEvent& event) override {
        std::lock_guard<std::mutex> guard(lock_);
        EXPECT_EQ(event.size, static_cast<int32_t>(sizeof(JobEvent)));
        kinds[event.scaleIndex].push_back(event.kind);
        // The accepted count is kept for progress events alone, which lets a test check which
        // counts were shown.
        if (event.kind == K::Progress) progress[event.scaleIndex].push_back(event.done);
    }
    // The scale's kinds without the per-unit ones.
    std::vector<K> Milestones(int scale) {
        // This reads the map without taking the lock, so call it only after RunSendJob has
        // returned. The per-unit kinds are left out because they would make every expected list
        // depend on the number of registers.
        std::vector<K> kept;
        for (K k : kinds[scale])
            if (k != K::Accepted && k != K::Progress) kept.push_back(k);
        return kept;
    }
    std::map<int, std::vector<K>> kinds;
    std::map<int, std::vector<int64_t>> progress;

  private:
    std::mutex lock_;
};

// The rows are filled by position, so the order of the five counters matters: exchanging two of
// them would still compile.
struct Expected {
    const char* name;
    ScaleResult result;
    int accepted, passedOver, retries, reconnections, lastCode;
    std::vector<K> milestones;
    std::vector<int64_t> shown; // accepted counts that showed a progress text
};

// The fixture is built anew for each test, so the sink starts empty. It also outlives the Job
// objects that point to it, since those are local to the test bodies.
class JobCore : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.Loaded()) << "the fake communication library is not beside the test";
    }
    FakeWirex fake;
    RecordingSink sink;
};

// These are the milestones of a scale that met no fault; the other rows write theirs out in full.
const std::vector<K> kServed = {K::Connecting, K::Connected, K::Closing, K::ScaleFinished};

TEST_F(JobCore, OutcomeRecordsCountWhatTheLoopMet) {
    send_test::Job hosts;
    const char* ips[] = {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4",
                         "10.0.1.5", "10.0.1.6", "10.0.1.7"};
    // Index i serves as scale index, row of the expected table and key in the sink. Scales 0 to 5
    // get the addresses 1 to 6, and the last gets 100, which does not fit in two digits.
    for (int i = 0; i < 7; ++i)
        hosts.AddScale({i == 6 ? 100 : i + 1, ips[i]});
    // These scripts name no fallback. Once a list has run out the fake answers with acceptance, so
    // the three registers here take the answers 0, -1, 1, 1, 1.
    fake.Script("SendRegisterEx2", ips[1], {0, -1, 1});            // two retries
    fake.Script("SendRegisterEx2", ips[2], {1, -2, 1});            // the second passed over
    fake.Script("SendRegisterEx2", ips[3], {-4, 1});               // one reconnection
    fake.Script("ClientConnectEx2", ips[4], {0, 0, 0, 0, 0, 0});   // never connects
    fake.Script("SendRegisterEx2", ips[5], {1, 0, 0, 0, 0, 0, 0}); // refused after 6 tries
    // A retry is a further try, not a refusal: the "send failed" scale is refused six times but
    // counts 5 retries, because the sixth refusal ends it. Progress is shown at the first accepted
    // register and at the full count, so three accepted give {1, 3}. With one passed over, the
    // count stops at 2 of 3 and only {1} remains.
    const Expected expected[] = {
        {"all accepted", ScaleResult::Ok, 3, 0, 0, 0, 1, kServed, {1, 3}},
        {"retries",
         ScaleResult::Ok,
         3,
         0,
         2,
         0,
         1,
         {K::Connecting, K::Connected, K::Retry, K::Retry, K::Closing, K::ScaleFinished},
         {1, 3}},
        {"passed over",
         ScaleResult::Ok,
         2,
         1,
         0,
         0,
         1,
         {K::Connecting, K::Connected, K::PassedOver, K::Closing, K::ScaleFinished},
         {1}},
        {"reconnection",
         ScaleResult::Ok,
         3,
         0,
         0,
         1,
         1,
         {K::Connecting, K::Connected, K::Reconnect, K::Closing, K::ScaleFinished},
         {1, 3}},
        {"connect failed",
         ScaleResult::ConnectFailed,
         0,
         0,
         0,
         0,
         0,
         {K::Connecting, K::ScaleFinished},
         {}},
        {"send failed",
         ScaleResult::SendFailed,
         1,
         0,
         5,
         0,
         0,
         {K::Connecting, K::Connected, K::Retry, K::Retry, K::Retry, K::Retry, K::Retry, K::Closing,
          K::ScaleFinished},
         {1}},
        {"master address 100", ScaleResult::InvalidAddress, 0, 0, 0, 0, 0, {K::ScaleFinished}, {}},
    };

    ResultText result;
    Job job(hosts.Scales(), hosts.ScaleCount(), PayloadKind::Registers, result);
    job.unitTotal = 3;
    // The sink is added before the run, or it would miss JobStarted.
    job.events.Add(&sink);
    // RunSendJob calls this builder after JobStarted, and workers start only if it returns true.
    // The table has to be allocated before its slots are written.
    RunSendJob(job, 3, [](Job& built) {
        if (!built.AllocateTable()) return false;
        for (int i = 0; i < built.unitTotal; ++i)
            std::snprintf(built.slots.get()[i].text, kRegisterTextSize, "AGM%d", i);
        return true;
    });

    // The records are indexed below, and the pointer stays null when no table was built, so the
    // test must stop here in that case.
    ASSERT_TRUE(job.outcomes);
    for (int i = 0; i < 7; ++i) {
        const Expected& e = expected[i];
        const ScaleOutcome& o = job.outcomes[i];
        EXPECT_EQ(o.result, e.result) << e.name;
        EXPECT_EQ(o.total, 3) << e.name;
        EXPECT_EQ(o.accepted, e.accepted) << e.name;
        EXPECT_EQ(o.passedOver, e.passedOver) << e.name;
        EXPECT_EQ(o.retries, e.retries) << e.name;
        EXPECT_EQ(o.reconnections, e.reconnections) << e.name;
        EXPECT_EQ(o.lastCode, e.lastCode) << e.name;
        // Only accepted registers count, at 130 bytes each. The scale with one passed over reports
        // 260, although three registers were sent to it.
        EXPECT_EQ(o.bytesAccepted, 130 * e.accepted) << e.name;
        // Equal times are allowed because a worker can end within one tick of the clock.
        EXPECT_LE(o.workerStart, o.workerEnd) << e.name;
        EXPECT_EQ(sink.Milestones(i), e.milestones) << e.name;
        EXPECT_EQ(sink.progress[i], e.shown) << e.name;
    }
    EXPECT_EQ(sink.kinds[-1], (std::vector<K>{K::JobStarted, K::TableReady, K::JobFinished}));
    // The result text is one of the sinks: the failed scales, in the order they finished.
    std::string text = result.text;
    // Three workers fail independently, so the test looks for each address without fixing their
    // order.
    for (const char* failed : {ips[4], ips[5], ips[6]})
        EXPECT_NE(text.find(failed), std::string::npos) << text;
    EXPECT_EQ(text.find(ips[0]), std::string::npos) << text;
}

TEST_F(JobCore, WithoutATableNoWorkerStartsAndEveryScaleFails) {
    send_test::Job hosts;
    hosts.AddScale({1, "10.0.2.1"});
    hosts.AddScale({2, "10.0.2.2"});
    ResultText result;
    Job job(hosts.Scales(), hosts.ScaleCount(), PayloadKind::Registers, result);
    job.unitTotal = 2;
    job.events.Add(&sink);
    // A builder that returns false stands for a table that could not be made. The job still has to
    // name every scale as failed and emit JobFinished, but TableReady is left out and no outcome
    // records exist.
    RunSendJob(job, 2, [](Job&) { return false; });
    // No workers race here, so the scales appear in list order and the whole text can be compared.
    EXPECT_STREQ(result.text, "10.0.2.1;10.0.2.2");
    EXPECT_FALSE(job.outcomes);
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(sink.kinds[-1], (std::vector<K>{K::JobStarted, K::JobFinished}));
}

TEST_F(JobCore, AScaleWithAListOfItsOwnGetsOnlyThatList) {
    send_test::Job hosts;
    hosts.AddScale({1, "10.0.3.1"});
    hosts.AddScale({2, "10.0.3.2"});
    // The slot is zeroed first because the copy below moves three characters without a terminator.
    // It lives in the test body, so it stays valid for as long as RunSendJob uses it.
    RegisterSlot own[1] = {};
    std::memcpy(own[0].text, "OWN", 3);
    ResultText result;
    Job job(hosts.Scales(), hosts.ScaleCount(), PayloadKind::Registers, result);
    job.unitTotal = 2;
    RunSendJob(job, 2, [&](Job& built) {
        if (!built.AllocateTable()) return false;
        std::memcpy(built.slots.get()[0].text, "ONE", 3);
        std::memcpy(built.slots.get()[1].text, "TWO", 3);
        // The shared payload is taken before ownPayloads is set, while PayloadFor still answers
        // with the common table.
        ScalePayload shared = built.PayloadFor(0);
        // The array needs an entry for every scale, so scale 0 is given the shared list explicitly
        // and not left empty.
        built.ownPayloads.reset(new ScalePayload[2]);
        built.ownPayloads[0] = shared;
        built.ownPayloads[1] = {PayloadKind::Registers, own, nullptr, 1};
        return true;
    });
    EXPECT_STREQ(result.text, "OK");
    auto wires = [&](const char* ip) {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.CallsOf("SendRegisterEx2", ip))
            out.emplace_back(reinterpret_cast<const char*>(c.data), 130);
        return out;
    };
    EXPECT_EQ(wires("10.0.3.1"),
              (std::vector<std::string>{ExpectedWire(1, "ONE"), ExpectedWire(1, "TWO")}));
    EXPECT_EQ(wires("10.0.3.2"), (std::vector<std::string>{ExpectedWire(2, "OWN")}));
    // The total follows the scale's own list of one register, not the job's unitTotal of 2.
    EXPECT_EQ(job.outcomes[1].total, 1);
}

// The job's own sink hears a scale's end before the host's callback, and the result text takes
// it last: a host told that a scale finished finds the job's own records already written.
TEST_F(JobCore, SinksHearAScaleEndInTheirStatedOrder) {
    send_test::Job hosts;
    hosts.AddScale({1, "10.0.4.1"});
    // The scale has to fail, because only a failed scale adds its address to the result text. With
    // a served one the text would show nothing about the order.
    fake.Script("ClientConnectEx2", "10.0.4.1", {0, 0, 0, 0, 0, 0});
    struct Order final : JobEventSink {
        void OnEvent(const JobEvent& event) override {
            if (event.kind == K::ScaleFinished) seen.push_back("own");
        }
        std::vector<std::string> seen;
        // Through this pointer the host callback can read the result text as it stands at the
        // moment of the event.
        ResultText* result = nullptr;
    } order;
    ResultText result;
    order.result = &result;
    struct Host {
        static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void* user) {
            auto* o = static_cast<Order*>(user);
            if (event->kind == KESTROLAN_EVENT_SCALE_FINISHED)
                o->seen.push_back(std::string("host, result \"") + o->result->text + "\"");
        }
    };
    SetHostCallback(HostCallback{Host::OnEvent, &order});
    Job job(hosts.Scales(), hosts.ScaleCount(), PayloadKind::Registers, result);
    job.unitTotal = 1;
    job.listeners = RegisterJobListeners(0, 0, &order);
    RunSendJob(job, 1, [](Job& built) { return built.AllocateTable(); });
    // The callback holds a pointer to a local object, so it must be cleared before the test ends;
    // a later job would otherwise call it with a dangling pointer.
    SetHostCallback(HostCallback{});
    // The empty text inside the host's entry shows that the address had not been added yet. The
    // next line finds it there once the job is over.
    EXPECT_EQ(order.seen, (std::vector<std::string>{"own", "host, result \"\""}));
    EXPECT_STREQ(result.text, "10.0.4.1");
}

} // namespace

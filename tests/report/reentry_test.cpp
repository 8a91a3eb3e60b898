// A send entry point called from inside the event callback, on a worker and on the host's
// thread: it returns at once, having sent nothing, with every scale it names failed and a
// report that says why; the running job goes on as if it had not been called.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>

#include "report/report_fixture.h"

namespace {

using faults::FaultyScales;
using nlohmann::json;

// Scales that nothing listens for: a call that did run would find every one failed as well, so
// only the report tells a refused call from one that ran.
constexpr const char* kIniScales[] = {"127.0.77.210", "127.0.77.211"};

ScaleConfig Unreached(const char* address) {
    ScaleConfig scale{};
    scale.MasterAddress = 7;
    scale.IpAddress = address;
    scale.TxPort = scale.RxPort = 1;
    scale.Model = scale.Display = scale.Sections = scale.LogsPath = "";
    return scale;
}

// What one call made from inside the callback returned, and the report it left.
struct Answer {
    std::string entryPoint;
    std::string result;
    std::string report;
};

struct SendFromCallback {
    const ScaleConfig scales[2] = {Unreached("127.0.77.200"), Unreached("127.0.77.201")};
    RegisterElement registers[1] = {{"AGM000001REENTRY", 0}};
    ItemRecord item{};
    ExtendedItemRecord extended{};
    const uint8_t image[600] = {};
    std::mutex lock;
    std::vector<Answer> answers;
    int cancelAnswer = -1;

    void Call(const char* name, const std::function<const char*()>& send) {
        const char* result = send();
        std::string report = KestrolanLastReport();
        std::lock_guard<std::mutex> guard(lock);
        answers.push_back({name, result ? result : "(null)", report});
    }
    // Every send entry point there is, with the two scales above (the configured ones with the
    // scales of the INI beside the program).
    void CallEverySend() {
        Call("RegistersSend", [&] { return RegistersSend(scales, 2, registers, 1, 0, 0); });
        Call("RegistersSend2", [&] { return RegistersSend2(scales, 2, registers, 1, 0, 0); });
        Call("ItemsSend", [&] { return ItemsSend(scales, 2, &item, 1, 0, 0); });
        Call("ItemsSend2", [&] { return ItemsSend2(scales, 2, &extended, 1, 0, 0); });
        Call("MultiImageSendBytes",
             [&] { return MultiImageSendBytes(scales, 2, image, int32_t(sizeof image), 0, 0); });
        Call("DataSend", [] { return DataSend(); });
        Call("DataSync", [] { return DataSync(); });
    }
    static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void* user) {
        auto* self = static_cast<SendFromCallback*>(user);
        if (event->kind == KESTROLAN_EVENT_JOB_STARTED)
            self->Call("RegistersSend",
                       [self] { return RegistersSend(self->scales, 2, self->registers, 1, 0, 0); });
        if (event->kind == KESTROLAN_EVENT_CONNECTED) self->CallEverySend();
        // The job still runs, and a cancel still reaches it: no refused call took its place.
        if (event->kind == KESTROLAN_EVENT_SCALE_FINISHED) self->cancelAnswer = KestrolanCancel();
        if (event->kind == KESTROLAN_EVENT_JOB_FINISHED)
            self->Call("ItemsSend",
                       [self] { return ItemsSend(self->scales, 2, &self->item, 1, 0, 0); });
    }
};

// The INI and items file of the configured sends, beside the program, for the case's length.
class ConfiguredFiles {
  public:
    ConfiguredFiles() {
        std::FILE* ini = std::fopen("kestrolanScales.ini", "wb");
        std::fprintf(ini, "[config]\r\nscales=2\r\nshowWindow=0\r\ncloseTime=0\r\n");
        for (int i = 0; i < 2; ++i)
            std::fprintf(ini,
                         "[scale%02d]\r\nMasterAddress=%d\r\nIpAddress=%s\r\nTxPort=1\r\n"
                         "RxPort=1\r\nModel=\r\nDisplay=\r\nSections=\r\nGroup=10\r\nLogsPath=\r\n",
                         i + 1, i + 8, kIniScales[i]);
        std::fclose(ini);
        std::FILE* items = std::fopen("kestrolanItems.txt", "wb");
        std::fprintf(items, "1001,1,2.35,PAN DE MOLDE,1,1,25/12/2024,0,0,0,\r\n");
        std::fclose(items);
    }
    ~ConfiguredFiles() {
        for (const char* name :
             {"kestrolanScales.ini", "kestrolanItems.txt", "kestrolanResults.txt"})
            std::remove(name);
        std::filesystem::remove_all("kestrolanLedgers");
    }
};

using Reentry = faults::PlainJobTest;

TEST_F(Reentry, ASendFromTheCallbackIsRefusedAndTheJobGoesOn) {
    FaultyScales outer("127.0.77", {{}}, {47});
    ASSERT_TRUE(outer.Started());
    ConfiguredFiles files;
    SendFromCallback calls;
    report_test::CallbackScope scope(SendFromCallback::OnEvent, &calls);

    // A call that waits for the running job never returns: give up on the process then.
    std::future<std::string> job =
        std::async(std::launch::async, [&] { return outer.SendPlainRegisters(20); });
    if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the send called from the callback still waits after 60 s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    const std::string result = job.get();
    outer.Stop();

    // The running job sent everything and is the last report; the cancel reached it when its
    // only scale already had everything.
    EXPECT_EQ(result, "OK");
    EXPECT_EQ(outer.Journal(0).size(), 20u);
    EXPECT_EQ(calls.cancelAnswer, 1);
    json last = report_test::LastReport();
    EXPECT_EQ(last["entry_point"], "RegistersSend");
    EXPECT_FALSE(last.contains("error")) << last.dump();
    EXPECT_EQ(last["scales"][0]["outcome"], "ok");

    const std::string named = "127.0.77.200;127.0.77.201";
    const std::string configured = std::string(kIniScales[0]) + ";" + kIniScales[1];
    std::vector<std::string> order;
    for (const Answer& answer : calls.answers) {
        SCOPED_TRACE(answer.entryPoint);
        order.push_back(answer.entryPoint);
        const bool image = answer.entryPoint == "MultiImageSendBytes";
        const bool fromIni = answer.entryPoint.rfind("Data", 0) == 0;
        const std::string text = fromIni ? configured : named;
        EXPECT_EQ(answer.result, image ? "{-1}{" + text + "}{0#0#}" : text);
        json report = json::parse(answer.report, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << answer.report;
        EXPECT_EQ(report["entry_point"], answer.entryPoint);
        EXPECT_EQ(report["result"], text);
        EXPECT_NE(report.value("error", std::string()).find("event callback"), std::string::npos)
            << report.dump();
        ASSERT_EQ(report["scales"].size(), 2u);
        for (const json& scale : report["scales"]) {
            EXPECT_EQ(scale["outcome"], "not_started");
            EXPECT_EQ(scale["accepted"], 0);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"RegistersSend", "RegistersSend", "RegistersSend2",
                                               "ItemsSend", "ItemsSend2", "MultiImageSendBytes",
                                               "DataSend", "DataSync", "ItemsSend"}));
    EXPECT_EQ(faults::ReadText("kestrolanResults.txt"), configured + "\r\n");
}

// A sync holds its scales' ledgers from its plan until it has saved them; a sync called from its
// callback must not wait for them.
struct SyncFromCallback {
    Answer inner;
    static void KESTROLAN_CALL OnEvent(const KestrolanEvent* event, void* user) {
        auto* self = static_cast<SyncFromCallback*>(user);
        if (event->kind != KESTROLAN_EVENT_JOB_STARTED) return;
        self->inner.result = DataSync();
        self->inner.report = KestrolanLastReport();
    }
};

TEST_F(Reentry, ASyncFromASyncsCallbackDoesNotWaitForItsLedgers) {
    ConfiguredFiles files;
    SyncFromCallback call;
    report_test::CallbackScope scope(SyncFromCallback::OnEvent, &call);
    std::future<std::string> job =
        std::async(std::launch::async, [] { return std::string(DataSync()); });
    if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the sync called from the callback still waits after 60 s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    const std::string configured = std::string(kIniScales[0]) + ";" + kIniScales[1];
    // Nothing listens for these scales: the outer sync fails them both, having tried, in the
    // order they finished.
    EXPECT_EQ(faults::ResultEntries(job.get()), faults::ResultEntries(configured));
    EXPECT_EQ(call.inner.result, configured);
    json report = json::parse(call.inner.report, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << call.inner.report;
    EXPECT_EQ(report["entry_point"], "DataSync");
    EXPECT_NE(report.value("error", std::string()).find("event callback"), std::string::npos)
        << report.dump();
    json last = report_test::LastReport();
    EXPECT_EQ(last["entry_point"], "DataSync");
    EXPECT_EQ(last["scales"][0]["outcome"], "connect_failed") << last.dump();
}

} // namespace

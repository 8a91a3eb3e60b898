// The report of the last job against what the scales journaled, for every fault of the send
// loop, a scale that rejects every register or chunk, and the encoding warnings of items.
#include <regex>

#include "report/report_fixture.h"

namespace {

using faults::FaultCase;
using faults::FaultyScales;
using nlohmann::json;

// What the report must say of each fault of the matrix (same order as faults::RegisterFaults).
struct Expected {
    const char* outcome;
    // Five is the most the table shows: a scale answered badly five times still ends "ok" with 5,
    // and one answered badly six times fails with 5 too, as the sixth bad answer is followed by no
    // further retry.
    int retries;
    // Counts attempts, not successes: a refused reconnection still gives 1, while a first
    // connection that is refused gives 0.
    int reconnections;
};
const Expected kExpected[] = {
    {"connect_failed", 0, 0},   // RefusedConnection
    {"ok", 0, 1},               // ClosedThenReconnected
    {"reconnect_failed", 0, 1}, // ClosedAndReconnectionRefused
    {"ok", 0, 1},               // ResetThenReconnected
    {"reconnect_failed", 0, 1}, // ResetAndReconnectionRefused
    {"send_failed", 5, 0},      // RetryAnsweredSixTimes
    {"ok", 5, 0},               // RetryAnsweredFiveTimes
    {"ok", 0, 0},               // RejectedAndBadLength
    {"send_failed", 5, 0},      // GarbageAnsweredSixTimes
    {"ok", 3, 0},               // GarbageAnsweredThreeTimes
};

// The name the report gives a KESTROLAN_OUTCOME_* code.
const char* OutcomeNameOf(int32_t outcome) {
    // The code is the index into this array, so the names must stand in the order of the
    // KESTROLAN_OUTCOME_* values.
    static const char* const names[] = {"ok",          "connect_failed", "reconnect_failed",
                                        "send_failed", "no_library",     "invalid_address",
                                        "not_started", "cancelled"};
    // The bound is the length of the array and must grow with it. A code outside it gives "?",
    // which matches no expected outcome, so the test fails instead of reading past the array.
    return outcome >= 0 && outcome < 8 ? names[outcome] : "?";
}

// The parameter is an index, not a FaultCase, because the same number picks the fault, its row in
// kExpected and the master addresses of its scales.
class ReportOfFaults : public faults::FaultTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ReportOfFaults, CountsAreThoseOfTheJournals) {
    // Stops before kExpected is indexed: a fault added without its row would otherwise read past
    // the end. It compares the sizes only, so rows in the wrong order show up as failed
    // expectations further down.
    ASSERT_EQ(faults::RegisterFaults().size(), std::size(kExpected));
    const FaultCase& c = faults::RegisterFaults()[GetParam()];
    const Expected& e = kExpected[GetParam()];
    const int index = static_cast<int>(GetParam());
    // Scale 0 gets the fault's options and scale 1 none, as a control. The master addresses differ
    // by 40, so fault 3 uses 13 and 53 and the two never coincide within a case.
    FaultyScales scales("127.0.71", {c.options, {}}, {10 + index, 50 + index});
    ASSERT_TRUE(scales.Started());
    std::string result = scales.SendRegisters(faults::kRegisters);
    scales.Stop();
    json report = report_test::LastReport();

    EXPECT_EQ(report["entry_point"], "RegistersSend2");
    EXPECT_EQ(report["result"], result);
    EXPECT_EQ(report["cancelled"], false);
    EXPECT_EQ(report["warnings"], json::array());
    EXPECT_FALSE(report.contains("library")) << "only a job without the communication library";
    const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    EXPECT_TRUE(std::regex_match(report["start"].get<std::string>(), utc)) << report["start"];
    EXPECT_TRUE(std::regex_match(report["end"].get<std::string>(), utc)) << report["end"];
    // Comparing text is comparing times here, because the pattern above fixes the width and puts
    // the largest unit first: a time ending in 09.999Z sorts before one ending in 10.000Z. Equal
    // times pass.
    EXPECT_GE(report["end"].get<std::string>(), report["start"].get<std::string>());
    ASSERT_EQ(report["scales"].size(), 2u);

    const json& faulty = report["scales"][0];
    EXPECT_EQ(faulty["index"], 0);
    EXPECT_EQ(faulty["master_address"], 10 + index);
    EXPECT_EQ(faulty["address"], scales.Record(0).IpAddress);
    EXPECT_EQ(faulty["rx_port"], scales.Record(0).RxPort);
    EXPECT_EQ(faulty["tx_port"], scales.Record(0).TxPort);
    EXPECT_EQ(faulty["outcome"], e.outcome);
    EXPECT_EQ(faulty["total"], faults::kRegisters);
    EXPECT_EQ(faulty["passed_over"], c.passedOver.size());
    EXPECT_EQ(faulty["retries"], e.retries);
    EXPECT_EQ(faulty["reconnections"], e.reconnections);
    // The byte count belongs to image sends; a register job must leave the key out rather than
    // report 0.
    EXPECT_FALSE(faulty.contains("bytes"));
    report_test::ExpectCountsAsJournaled(faulty, scales, 0);
    // A scale in the result text is never "ok" in the report, and the other way round.
    EXPECT_EQ(faulty["outcome"] != "ok", c.fails);

    // The fault of one scale must not cost its neighbour anything: this one accepts the full set
    // in each case, even when the other cannot be reached.
    const json& healthy = report["scales"][1];
    EXPECT_EQ(healthy["outcome"], "ok");
    EXPECT_EQ(healthy["accepted"], faults::kRegisters);
    EXPECT_EQ(healthy["last_code"], 1);
    report_test::ExpectCountsAsJournaled(healthy, scales, 1);
    // Every worker pauses 0.5 s before it closes.
    EXPECT_GE(healthy["seconds"].get<double>(), 0.5);
    // The job's time spans its workers, so it cannot be shorter than that of one scale.
    EXPECT_GE(report["seconds"].get<double>(), healthy["seconds"].get<double>());

    // This call also takes this thread's copy of the records, through KestrolanReportScaleCount,
    // and the KestrolanReportScale below reads from that copy.
    report_test::ExpectRecordsAsReported(report);
    KestrolanScaleReport record;
    ASSERT_EQ(KestrolanReportScale(0, &record), 0);
    // The helper compares the outcome's text; this checks the numeric code as well.
    EXPECT_EQ(std::string(OutcomeNameOf(record.outcome)), e.outcome);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, ReportOfFaults,
                         ::testing::Range<size_t>(0, faults::RegisterFaults().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits or underscores, so a new fault's name must keep to that.
                             return std::string(faults::RegisterFaults()[info.param].name);
                         });

// The records a thread reads are the copy its last KestrolanReportScaleCount took: a later job
// changes them only when the thread asks for the count again.
using ReportRecords = faults::FaultTest;

TEST_F(ReportRecords, StayThoseOfTheJobTheCountWasTakenOf) {
    // The two jobs differ in scale count, master addresses and registers sent, so each value read
    // below tells which job it came from.
    FaultyScales two("127.0.78", {{}, {}}, {41, 42});
    ASSERT_TRUE(two.Started());
    EXPECT_EQ(two.SendRegisters(3), "OK");
    two.Stop();
    ASSERT_EQ(KestrolanReportScaleCount(), 2);
    FaultyScales one("127.0.79", {{}}, {43});
    ASSERT_TRUE(one.Started());
    EXPECT_EQ(one.SendRegisters(2), "OK");
    one.Stop();
    KestrolanScaleReport record;
    // The second job has no scale 1, so success here shows that the records are still those of the
    // first.
    ASSERT_EQ(KestrolanReportScale(1, &record), 0);
    EXPECT_EQ(record.masterAddress, 42);
    EXPECT_EQ(record.accepted, 3);
    // Asking for the count again replaces the copy: index 1 is now out of range and index 0 is the
    // second job's scale.
    EXPECT_EQ(KestrolanReportScaleCount(), 1);
    EXPECT_EQ(KestrolanReportScale(1, &record), -1);
    ASSERT_EQ(KestrolanReportScale(0, &record), 0);
    EXPECT_EQ(record.masterAddress, 43);
    EXPECT_EQ(record.outcome, KESTROLAN_OUTCOME_OK);
    EXPECT_EQ(record.accepted, 2);
}

// The original result calls a scale that rejected everything a success; the report does not
// hide that nothing arrived.
using ReportOfRejections = faults::FaultTest;

TEST_F(ReportOfRejections, EveryRegisterRejected) {
    std::vector<std::string> rejectAll;
    // Register numbers start at 1 for this option, so the loop builds --reject 1, --reject 2 and
    // so on up to kRegisters.
    for (int n = 1; n <= faults::kRegisters; ++n) {
        rejectAll.push_back("--reject");
        rejectAll.push_back(std::to_string(n));
    }
    FaultyScales scales("127.0.72", {rejectAll}, {31});
    ASSERT_TRUE(scales.Started());
    EXPECT_EQ(scales.SendRegisters(faults::kRegisters), "OK");
    scales.Stop();
    json scale = report_test::LastReport()["scales"][0];
    EXPECT_EQ(scale["outcome"], "ok");
    EXPECT_EQ(scale["accepted"], 0);
    // Rejected registers are counted here and not as accepted, which is how the report shows what
    // the "OK" above does not.
    EXPECT_EQ(scale["passed_over"], faults::kRegisters);
    EXPECT_EQ(scales.Journal(0).size(), 0u);
}

TEST_F(ReportOfRejections, EveryImageChunkRejected) {
    // Four chunks of 520 bytes and a last one of 60 make 2140 bytes, so a short chunk is among
    // those counted.
    const int length = 520 * 4 + 60; // 5 chunks
    std::vector<std::string> rejectAll;
    for (int n = 1; n <= 5; ++n) {
        rejectAll.push_back("--reject");
        rejectAll.push_back(std::to_string(n));
    }
    FaultyScales scales("127.0.72", {rejectAll, {}}, {32, 33});
    ASSERT_TRUE(scales.Started());
    const std::string full = std::to_string(length);
    // The result text gives the full 2140 although scale 0 took no chunk. The bytes of each scale
    // in the report tell them apart: 0 against 2140.
    EXPECT_EQ(scales.SendImage(faults::Image(length)), "{0}{OK}{0#" + full + "#}");
    scales.Stop();
    json report = report_test::LastReport();
    EXPECT_EQ(report["entry_point"], "MultiImageSendBytes");
    json rejecting = report["scales"][0];
    EXPECT_EQ(rejecting["outcome"], "ok");
    EXPECT_EQ(rejecting["total"], 5);
    EXPECT_EQ(rejecting["accepted"], 0);
    EXPECT_EQ(rejecting["passed_over"], 5);
    EXPECT_EQ(rejecting["bytes"], 0);
    EXPECT_EQ(report["scales"][1]["bytes"], length);
    EXPECT_EQ(report["scales"][1]["accepted"], 5);
}

// Items whose values do not fit: the report names each with its item, and the scale got the
// cut values all the same.
using ReportOfItems = faults::FaultTest;

TEST_F(ReportOfItems, CutValuesAreWarnings) {
    FaultyScales scales("127.0.73", {{}}, {34});
    ASSERT_TRUE(scales.Started());
    ItemRecord items[3] = {};
    const char* names[3] = {"PAN", "LECHE ENTERA DE VACA DE LA SIERRA", "QUESO"};
    for (int i = 0; i < 3; ++i) {
        items[i].itemCode = 100 + i;
        items[i].amount = 1.25;
        items[i].description = names[i];
        items[i].dateText = "1/1/2025";
    }
    // The second item now has a date that does not fit besides its long description, and the third
    // gets a code and an amount that do not: two warnings each, while the first item must give
    // none.
    items[1].dateText = "2025-01-01";
    items[2].itemCode = 1234567;
    items[2].amount = 123456.78;
    const ScaleConfig& scale = scales.Record(0);
    EXPECT_STREQ(ItemsSend(&scale, 1, items, 3, 0, 0), "OK");
    scales.Stop();
    json report = report_test::LastReport();
    EXPECT_EQ(report["entry_point"], "ItemsSend");
    // The whole array is compared, so order and number count too. "item" is the index from 0 and
    // "item_code" the uncut code. The leading characters are kept: 20 of the description, 6 digits
    // of the code, and 7 of the amount, which is written in hundredths, so 123456.78 is 12345678
    // and goes out as 1234567.
    EXPECT_EQ(report["warnings"], json::parse(R"([
        {"item": 1, "item_code": 101, "field": "description",
         "value": "LECHE ENTERA DE VACA DE LA SIERRA", "sent": "LECHE ENTERA DE VACA"},
        {"item": 1, "item_code": 101, "field": "dateText", "value": "2025-01-01", "sent": "002025"},
        {"item": 2, "item_code": 1234567, "field": "itemCode", "value": "1234567", "sent": "123456"},
        {"item": 2, "item_code": 1234567, "field": "amount", "value": "12345678", "sent": "1234567"}
    ])"));
    EXPECT_EQ(report["scales"][0]["accepted"], 3);
    // Must stop the test on a mismatch, since the next line reads the third entry.
    ASSERT_EQ(scales.Journal(0).size(), 3u);
    // Skips the first two bytes and takes "AGM" with the six digits after it, to show that the cut
    // code is what the scale received and not just what the warning says.
    EXPECT_EQ(scales.Journal(0)[2].bytes.substr(2, 9), "AGM123456");
}

} // namespace

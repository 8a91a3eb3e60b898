// Reading the report of the last job and the events a host is given.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "faults/faults_fixture.h"
#include "kestrolan.h"

namespace report_test {

inline nlohmann::json LastReport() {
    const char* text = KestrolanLastReport();
    EXPECT_NE(text, nullptr);
    nlohmann::json report = nlohmann::json::parse(text ? text : "", nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << text;
    return report;
}

// Every host-visible event of a job, copied as the callback is told to.
struct EventLog {
    struct Seen {
        int32_t kind;
        int32_t scaleIndex;
        int64_t done;
        int64_t total;
        int32_t code;
        std::string address;
    };
    std::mutex lock;
    std::vector<Seen> events;

    static void KESTROLAN_CALL Record(const KestrolanEvent* event, void* user) {
        auto* log = static_cast<EventLog*>(user);
        std::lock_guard<std::mutex> guard(log->lock);
        log->events.push_back({event->kind, event->scaleIndex, event->done, event->total,
                               event->code, event->ipAddress ? event->ipAddress : ""});
    }
    std::vector<Seen> Of(int32_t scaleIndex) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Seen> out;
        for (const Seen& s : events)
            if (s.scaleIndex == scaleIndex) out.push_back(s);
        return out;
    }
};

// Removes the callback at the end of a case, whatever happened in it.
struct CallbackScope {
    CallbackScope(KestrolanEventCallback callback, void* user) {
        KestrolanSetEventCallback(callback, user);
    }
    ~CallbackScope() { KestrolanSetEventCallback(nullptr, nullptr); }
};

// The report of scale i says what its journal shows.
inline void ExpectCountsAsJournaled(const nlohmann::json& scale, faults::FaultyScales& scales,
                                    size_t i) {
    EXPECT_EQ(scale["accepted"].get<size_t>(), scales.Journal(i).size()) << scale.dump();
}

// The fixed records of the last report (KestrolanReportScaleCount, KestrolanReportScale) say of
// every scale what its JSON object says, and nothing is read beyond the last.
inline void ExpectRecordsAsReported(const nlohmann::json& report) {
    const nlohmann::json& scales = report["scales"];
    ASSERT_EQ(KestrolanReportScaleCount(), static_cast<int32_t>(scales.size()));
    for (int32_t i = 0; i < static_cast<int32_t>(scales.size()); ++i) {
        const nlohmann::json& scale = scales[static_cast<size_t>(i)];
        KestrolanScaleReport record;
        ASSERT_EQ(KestrolanReportScale(i, &record), 0);
        EXPECT_EQ(record.masterAddress, scale["master_address"]);
        EXPECT_EQ(record.address, scale["address"].get<std::string>());
        EXPECT_EQ(record.txPort, scale["tx_port"]);
        EXPECT_EQ(record.rxPort, scale["rx_port"]);
        EXPECT_EQ(record.outcomeText, scale["outcome"].get<std::string>());
        EXPECT_EQ(record.accepted, scale["accepted"]);
        EXPECT_EQ(record.total, scale["total"]);
        EXPECT_EQ(record.retries, scale["retries"]);
        EXPECT_EQ(record.reconnections, scale["reconnections"]);
        EXPECT_EQ(record.passedOver, scale["passed_over"]);
    }
    KestrolanScaleReport untouched;
    untouched.masterAddress = 4242;
    EXPECT_EQ(KestrolanReportScale(static_cast<int32_t>(scales.size()), &untouched), -1);
    EXPECT_EQ(KestrolanReportScale(-1, &untouched), -1);
    EXPECT_EQ(untouched.masterAddress, 4242);
    EXPECT_EQ(KestrolanReportScale(0, nullptr), -1);
}

} // namespace report_test

// What the agent knows of each scale: its place in the INI, what it is doing while a job runs
// (from the library's events), how the last job that reached it ended, when it last had
// everything, how many items it lacks (from the sync plan) and how many entries its ledger
// holds. One board per agent; every method may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrolan.h"

namespace serve {

struct ScaleState {
    int32_t index = 0;
    int32_t masterAddress = 0;
    std::string address;
    int32_t txPort = 0;
    int32_t rxPort = 0;
    std::string state = "idle"; // idle, waiting, connecting, connected, sending, reconnecting,
                                // then the job's outcome for the scale
    std::string lastOutcome;    // empty: no job has reached it yet
    int32_t lastCode = 0;
    bool hasLastCode = false;
    int64_t lastSuccess = 0;  // UTC seconds of the end of its last "ok" job; 0: never
    int64_t itemsBehind = -1; // -1: not known (no plan yet)
    int64_t ledgerSize = -1;  // entries of its ledger; -1: not known
    int64_t done = 0, total = 0;
    int32_t retries = 0, reconnections = 0, passedOver = 0;
};

// The report's names of the KESTROLAN_OUTCOME_* codes ("ok", "connect_failed"...).
const char* OutcomeName(int32_t code);
// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS(.mmm)Z"; 0 when the text is not such a time.
int64_t UtcSecondsOfText(const std::string& text);
// "YYYY-MM-DDTHH:MM:SSZ", or null for 0.
nlohmann::json UtcText(int64_t seconds);

class ScaleBoard {
  public:
    // The scales of the INI as they are now; a scale keeps what is known of it while its
    // address and ports stay the same.
    void SetScales(const std::vector<ScaleConfig>& scales);
    // Per scale of the sync plan ({"scales":[{"to_send":N...}]}, in INI order) the items it
    // lacks. A plan without scales (an error) makes them unknown.
    void ApplyPlan(const nlohmann::json& plan);
    void SetLedgerSize(size_t index, int64_t entries);

    // A job begins: every scale waits; its live figures start over.
    void JobStarted();
    // One event of the running job.
    void ApplyEvent(const KestrolanEvent& event);
    // The job's report: each scale's outcome and last answer; a scale whose outcome is "ok"
    // had everything at the job's end.
    void ApplyReport(const nlohmann::json& report);
    // The job is over: the scales show their outcome, or idle when the job did not reach them.
    void JobFinished();

    std::vector<ScaleState> Scales() const;
    nlohmann::json ToJson() const;
    // What survives a restart: per scale its last outcome, code and success.
    nlohmann::json Persisted() const;
    void Restore(const nlohmann::json& persisted);

  private:
    ScaleState* Find(const std::string& address, int32_t rxPort, int32_t txPort);

    mutable std::mutex mutex_;
    std::vector<ScaleState> scales_;
};

nlohmann::json ToJson(const ScaleState& scale);

} // namespace serve

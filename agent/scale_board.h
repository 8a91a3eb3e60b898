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
                                // then its verdict of the job (ScaleVerdict)
    std::string lastOutcome;    // its verdict of the last job that reached it; empty: none yet
    int32_t lastCode = 0;
    bool hasLastCode = false; // the last code is the communication library's answer
    int64_t lastSuccess = 0;  // UTC seconds of the end of its last "ok" job; 0: never
    int64_t itemsBehind = -1; // -1: not known (no plan yet)
    int64_t ledgerSize = -1;  // entries of its ledger; -1: not known
    int64_t done = 0, total = 0;
    int32_t retries = 0, reconnections = 0, passedOver = 0;
    int64_t failingSince = 0;    // UTC seconds of the end of the first job of its current failure
    int64_t lastActivity = 0;    // UTC seconds of its last event of the running job
    int64_t plannedAtStart = -1; // items_behind when the running job started
    // From the sync plan: item codes it still lacks (the first few), its ledger's stale
    // entries, and why its ledger cannot be used ("" when it can).
    std::vector<std::string> lacking;
    int64_t stale = -1;
    std::string ledgerProblem;
};

// A scale's verdict of a job from its entry of the report: the outcome, except that a scale
// the library counts "ok" but which rejected registers (passed over) lacks those items and is
// "passed_over".
std::string ScaleVerdict(const nlohmann::json& reportEntry);
// Whether the report's last_code is the communication library's answer to a connect or a
// send, and not the number of a link that was made and then had nothing sent over it.
bool LastCodeIsAnswer(const nlohmann::json& reportEntry);
// Why a scale is not ok, in plain words ("no answer", "refused the connection", "rejected 2
// items: 000012, 000013"...); "" when it is ok or no job reached it.
std::string ReasonText(const ScaleState& scale);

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

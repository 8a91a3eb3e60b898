// The shop agent: runs a sync of the configured files on a schedule and whenever the items file
// changes, one job at a time (a job asked for while one runs runs once after it), keeps the
// last job reports and each scale's state, and passes the running job's events on. The HTTP
// side (http_api.h) only calls the public methods below.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "event_feed.h"
#include "job_history.h"
#include "kestrolan.h"
#include "scale_board.h"

namespace serve {

// The library's functions that the agent calls, as one table (the exports in production, a
// stand-in in tests of the agent's own rules).
struct SyncLibrary {
    // DataSyncFiles: the result text.
    std::function<std::string(const std::string& ini, const std::string& items, int32_t format)>
        sync;
    // DataSyncPlan: JSON.
    std::function<std::string(const std::string& ini, const std::string& items, int32_t format)>
        plan;
    // KestrolanLastReport, on the thread that ran the sync.
    std::function<std::string()> lastReport;
    // KestrolanCancel: true when a running job was asked to stop.
    std::function<bool()> cancel;
};
SyncLibrary ExportedLibrary();

struct AgentOptions {
    std::string iniPath;   // absolute
    std::string itemsPath; // absolute
    int32_t format = KESTROLAN_FORMAT_ITEMS;
    double everyMinutes = 0; // 0: no schedule
    // The items file counts as saved when two reads this far apart find the same content.
    int settleMilliseconds = 2000;
    size_t keepJobs = 50;
    std::string folder; // the agent's own files (AgentFolder of the INI by default)
    // Where the agent says what it does (a line per job start and end, files it left out);
    // standard error when empty. Called from the agent's threads.
    std::function<void(const std::string& line)> log;
};

// Whether the agent can start on these files: the INI and the items file can be read and the
// INI names at least one scale. False with the reason otherwise.
bool CheckInputFiles(const AgentOptions& options, std::string* error);

// The line the agent logs at a job's end: its id, outcome and time, and each scale that did
// not end ok, with why ("job 4 failed after 12.0 s: 6 of 8 scales ok; scale 7 10.0.0.7: no
// answer; ...").
std::string JobEndLine(int64_t id, const std::string& outcome, double seconds,
                       const std::vector<ScaleState>& scales);

// Figures for /metrics and the dashboard.
struct AgentSnapshot {
    bool running = false;
    int64_t runningJob = 0;
    bool queued = false;
    std::map<std::string, int64_t> jobsByOutcome; // since the agent started
    int64_t lastJobEnd = 0;                       // UTC seconds; 0: none yet
    double lastJobSeconds = 0;
    std::vector<ScaleState> scales;
};

class Agent {
  public:
    Agent(AgentOptions options, SyncLibrary library);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Reads what the agent kept (jobs, scales' state), then starts the job runner and the
    // watch of the items file. A job that a killed agent left running is run again.
    bool Start(std::string* error);
    // Cancels a running job and waits until it has ended and its report is kept.
    void Stop();

    struct SyncAnswer {
        bool running; // a job was running: this one runs after it
        bool queued;  // another was already waiting: the two are one
    };
    SyncAnswer RequestSync(const std::string& reason);
    // True when a running job was asked to stop.
    bool CancelRunning();

    // One event of the library's running job (from its callback: copies and returns).
    void HandleEvent(const KestrolanEvent& event);

    nlohmann::json ScalesJson() const;
    nlohmann::json JobsJson() const;
    bool JobJson(int64_t id, nlohmann::json* job) const;
    AgentSnapshot Snapshot() const;
    EventFeed& Feed() { return feed_; }
    // Called with every entry the feed gets (the library's events, job queued, begun and done),
    // on the thread that published it; set before Start.
    void SetListener(std::function<void(const FeedEntry& entry)> listener);
    // When the next scheduled job is due (UTC seconds); 0 without a schedule.
    int64_t NextScheduled() const;
    // Why the jobs wait ("cannot read the items file ..."): an asked-for job waits, shown and
    // logged, until its files can be read; "" when they can.
    std::string InputProblem() const;
    const AgentOptions& Options() const { return options_; }

  private:
    void RunJobs();
    void RunOne(const std::string& reason);
    void WatchItems();
    void RefreshPlan();
    void SaveState(int64_t runningJob);
    void Publish(const std::string& type, const std::string& data);
    bool InputsReady();
    void Log(const std::string& line) const;

    const AgentOptions options_;
    const SyncLibrary library_;
    JobHistory history_;
    ScaleBoard board_;
    EventFeed feed_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool pending_ = false;
    std::string pendingReason_;
    bool running_ = false;
    int64_t runningJob_ = 0;
    uint64_t seenHash_ = 0;   // the items file's content the agent last took as saved
    uint64_t syncedHash_ = 0; // the content the last whole (not cancelled) job started with
    std::map<std::string, int64_t> jobsByOutcome_;
    int64_t lastJobEnd_ = 0;
    double lastJobSeconds_ = 0;
    int64_t nextScheduled_ = 0;
    std::string inputProblem_;
    std::function<void(const FeedEntry& entry)> listener_;

    std::thread jobs_;
    std::thread watch_;
};

} // namespace serve

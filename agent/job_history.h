// The agent's last job reports: a bounded number, each in a file of its own in the agent's
// folder, so that they survive a restart. Ids grow from one job to the next, also across
// restarts; a request names a job by its id, parsed as a number and looked up here.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace serve {

struct JobRecord {
    int64_t id = 0;
    std::string reason;    // "schedule", "items changed", "request", "restart"
    std::string outcome;   // "ok", "failed", "cancelled"
    std::string result;    // the result text the sync returned
    nlohmann::json report; // the library's report of the job (null when it gave none)
};

// "cancelled" when the report says the job was asked to stop, "ok" for the result "OK",
// "failed" for anything else.
std::string JobOutcome(const std::string& result, const nlohmann::json& report);
nlohmann::json ToJson(const JobRecord& record);

class JobHistory {
  public:
    // Keeps at most `keep` jobs (at least 1) in `folder`.
    JobHistory(std::string folder, size_t keep);

    // Reads the jobs kept in the folder; files that cannot be read, or do not read as a kept
    // job (a field of another type), are left out, their paths added to *problems.
    void Load(std::vector<std::string>* problems = nullptr);
    // The id the next job gets.
    int64_t NextId() const;
    // Writes the record's file and drops the oldest beyond the bound. False when the file
    // could not be written (the record is still kept in memory).
    bool Add(const JobRecord& record);
    // Newest first.
    std::vector<JobRecord> Recent() const;
    bool Find(int64_t id, JobRecord* record) const;

  private:
    std::string PathOf(int64_t id) const;

    const std::string folder_;
    const size_t keep_;
    mutable std::mutex mutex_;
    std::vector<JobRecord> jobs_; // oldest first
    int64_t lastId_ = 0;
};

} // namespace serve

/*
 * Keeps each finished job as a JSON file and mirrors the kept ones in jobs_, from which Recent and
 * Find answer without touching the disk. Load rebuilds that list from the folder, so it has to run
 * before NextId if ids are to continue from an earlier run. Add writes a file, appends to the list
 * and trims both from the front. The public methods hold mutex_ while they use jobs_ or lastId_.
 */
#include "job_history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "agent_files.h"

namespace serve {

namespace {

constexpr char kPrefix[] = "job-";
constexpr char kSuffix[] = ".json";

// The id of a file named "job-<digits>.json"; 0 for any other name.
int64_t IdOfName(const std::string& name) {
    // sizeof counts the terminating zero, hence the minus 1: the prefix has 4 characters and the
    // suffix 5.
    const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0)
        return 0;
    const std::string digits = name.substr(prefix, name.size() - prefix - suffix);
    // At most 15 digits stay well inside int64_t, so strtoll cannot overflow. "job-000042.json"
    // leaves "000042", which gives 42.
    if (digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtoll(digits.c_str(), nullptr, 10);
}

// The field `key` of `json` when it is a text or absent ("" then); false for another type.
bool TextField(const nlohmann::json& json, const char* key, std::string* text) {
    auto it = json.find(key);
    if (it == json.end()) {
        text->clear();
        return true;
    }
    if (!it->is_string()) return false;
    *text = it->get<std::string>();
    return true;
}

// A kept job as written by Add: the texts are texts, the report an object or null.
bool ReadRecord(const nlohmann::json& json, JobRecord* record) {
    // Text that did not parse arrives as a discarded value, which is no object and is turned down
    // here. The id in the file is not read; Load takes it from the file name.
    if (!json.is_object() || !TextField(json, "reason", &record->reason) ||
        !TextField(json, "outcome", &record->outcome) ||
        !TextField(json, "result", &record->result))
        return false;
    record->report = json.contains("report") ? json["report"] : nlohmann::json();
    return record->report.is_null() || record->report.is_object();
}

} // namespace

std::string JobOutcome(const std::string& result, const nlohmann::json& report) {
    if (report.is_object() && report.contains("cancelled") && report["cancelled"] == true)
        return "cancelled";
    return result == "OK" ? "ok" : "failed";
}

nlohmann::json ToJson(const JobRecord& record) {
    return {{"id", record.id},
            {"reason", record.reason},
            {"outcome", record.outcome},
            {"result", record.result},
            {"report", record.report}};
}

JobHistory::JobHistory(std::string folder, size_t keep)
    : folder_(std::move(folder)), keep_(std::max<size_t>(keep, 1)) {}

std::string JobHistory::PathOf(int64_t id) const {
    char name[48];
    // Pads to at least six digits: id 42 gives job-000042.json, while a longer id keeps all its
    // digits.
    std::snprintf(name, sizeof name, "%s%06lld%s", kPrefix, static_cast<long long>(id), kSuffix);
    return InFolder(folder_, name);
}

void JobHistory::Load(std::vector<std::string>* problems) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
    for (const std::string& name : FileNames(folder_)) {
        const int64_t id = IdOfName(name);
        if (id <= 0) continue;
        // Raised before the file is read, so the id of a job that cannot be read still counts and
        // NextId does not hand it out again.
        lastId_ = std::max(lastId_, id);
        std::string text;
        JobRecord record;
        record.id = id;
        if (!ReadWholeFile(InFolder(folder_, name), &text) ||
            !ReadRecord(nlohmann::json::parse(text, nullptr, false), &record)) {
            if (problems) problems->push_back(InFolder(folder_, name));
            continue;
        }
        jobs_.push_back(std::move(record));
    }
    // Trimming takes the front as the oldest, so the list is ordered by the numeric id first.
    std::sort(jobs_.begin(), jobs_.end(),
              [](const JobRecord& a, const JobRecord& b) { return a.id < b.id; });
    while (jobs_.size() > keep_) {
        RemoveFile(PathOf(jobs_.front().id));
        jobs_.erase(jobs_.begin());
    }
}

int64_t JobHistory::NextId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastId_ + 1;
}

bool JobHistory::Add(const JobRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastId_ = std::max(lastId_, record.id);
    // The write is tried only when the folder exists or could be made; the record joins jobs_
    // either way.
    const bool written =
        MakeFolders(folder_) && ReplaceFile(PathOf(record.id), ToJson(record).dump());
    jobs_.push_back(record);
    while (jobs_.size() > keep_) {
        RemoveFile(PathOf(jobs_.front().id));
        jobs_.erase(jobs_.begin());
    }
    return written;
}

std::vector<JobRecord> JobHistory::Recent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<JobRecord>(jobs_.rbegin(), jobs_.rend());
}

bool JobHistory::Find(int64_t id, JobRecord* record) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const JobRecord& job : jobs_)
        if (job.id == id) {
            *record = job;
            return true;
        }
    return false;
}

} // namespace serve

/*
 * Runs syncs of one INI and items file on a job thread, while a second thread watches the items
 * file and asks for a job once its content has settled. Requests, the schedule and an interrupted
 * job meet in pending_, which RunJobs turns into one RunOne at a time. RunOne calls the library,
 * brings the board, history and feed up to date, and writes state.json before the sync so that a
 * killed run is noticed at the next start. mutex_ guards the flags, hashes and figures that the
 * threads share, and is let go around library calls, file access and publishing.
 */
#include "agent.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "agent_files.h"
#include "platform/utc_time.h"
#include "sync/ledger_file.h"
#include "config/scales_ini.h"

namespace serve {

namespace {

constexpr char kStateFile[] = "state.json";
constexpr int kStopCancelMilliseconds = 100;

// Sixteen hex digits padded with zeros, so 255 becomes 00000000000000ff; with the ending null that
// takes 17 of the 20 characters.
std::string HashText(uint64_t hash) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A text without hex digits gives 0, which matches no readable items file, so a missing or odd
// kept hash leads to a new sync and not to an error.
uint64_t HashOfText(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 16);
}

// The items file's content hash; 0 when it cannot be read (never taken as saved).
uint64_t ItemsHash(const std::string& path) {
    std::string content;
    if (!ReadWholeFile(path, &content)) return 0;
    const uint64_t hash = ContentHash(content);
    // A true hash of 0 becomes 1, since 0 is reserved for a file that cannot be read.
    return hash == 0 ? 1 : hash;
}

// The field of the kept state when it has the type asked for, else `otherwise`.
std::string StateText(const nlohmann::json& state, const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_string() ? it->get<std::string>() : "";
}

// A missing or mistyped value gives 0, which Start reads as "no job was interrupted".
int64_t StateNumber(const nlohmann::json& state, const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

} // namespace

// The first check that fails writes *error; on success *error keeps what it held, which is how
// InputsReady gets an empty text. The items file's content is not judged, so an empty file passes.
bool CheckInputFiles(const AgentOptions& options, std::string* error) {
    std::string content;
    if (!ReadWholeFile(options.iniPath, &content)) {
        *error = "cannot read the scales INI " + options.iniPath;
        return false;
    }
    if (ReadScalesIni(options.iniPath.c_str()).scales.empty()) {
        *error = "the scales INI " + options.iniPath + " names no scale ([config] scales=N)";
        return false;
    }
    if (!ReadWholeFile(options.itemsPath, &content)) {
        *error = "cannot read the items file " + options.itemsPath;
        return false;
    }
    return true;
}

std::string JobEndLine(int64_t id, const std::string& outcome, double seconds,
                       const std::vector<ScaleState>& scales) {
    // A long outcome is cut to fit these 96 characters; the scale counts and failures are added to
    // a std::string and have no such limit.
    char head[96];
    std::snprintf(head, sizeof head, "job %lld %s after %.1f s", static_cast<long long>(id),
                  outcome.c_str(), seconds);
    std::string line = head;
    size_t ok = 0;
    std::string failures;
    for (const ScaleState& scale : scales) {
        if (scale.lastOutcome == "ok") {
            ++ok;
            continue;
        }
        // The index counts from 0 and the log from 1, so index 6 is written as scale 7.
        failures += "; scale " + std::to_string(scale.index + 1) + " " + scale.address + ": " +
                    (scale.lastOutcome.empty() ? "not reached" : ReasonText(scale));
    }
    line += ": " + std::to_string(ok) + " of " + std::to_string(scales.size()) + " scales ok";
    return line + failures;
}

// Each text result is copied into a std::string, with null turned into an empty text. That does
// not parse as JSON, so RunOne treats a null report like an unreadable one.
SyncLibrary ExportedLibrary() {
    SyncLibrary library;
    library.sync = [](const std::string& ini, const std::string& items, int32_t format) {
        const char* result = DataSyncFiles(ini.c_str(), items.c_str(), format);
        return std::string(result ? result : "");
    };
    library.plan = [](const std::string& ini, const std::string& items, int32_t format) {
        const char* plan = DataSyncPlan(ini.c_str(), items.c_str(), format);
        return std::string(plan ? plan : "");
    };
    library.lastReport = [] {
        const char* report = KestrolanLastReport();
        return std::string(report ? report : "");
    };
    library.cancel = [] { return KestrolanCancel() == 1; };
    return library;
}

// options_ is declared before history_ and so is built first. history_ has to read options_,
// because the parameter has been moved from by then.
Agent::Agent(AgentOptions options, SyncLibrary library)
    : options_(std::move(options)), library_(std::move(library)),
      history_(InFolder(options_.folder, "jobs"), options_.keepJobs) {}

// After an explicit Stop this finds no running job and no thread left to join.
Agent::~Agent() {
    Stop();
}

// Takes no lock, because the two threads that share these members start only at the end. A false
// return comes before either of them exists.
bool Agent::Start(std::string* error) {
    if (!MakeFolders(options_.folder)) {
        *error = "cannot make the agent's folder " + options_.folder;
        return false;
    }
    std::vector<std::string> leftOut;
    history_.Load(&leftOut);
    for (const std::string& path : leftOut)
        Log("left out the kept job " + path + ": it does not read as one");
    {
        ScalesIni ini = ReadScalesIni(options_.iniPath.c_str());
        board_.SetScales(ini.scales);
    }
    std::string text;
    nlohmann::json state;
    const std::string statePath = InFolder(options_.folder, kStateFile);
    if (ReadWholeFile(statePath, &text)) {
        // With exceptions off, a text that does not parse gives a discarded value. It is no
        // object, so the agent starts as if nothing had been kept.
        state = nlohmann::json::parse(text, nullptr, false);
        if (!state.is_object()) Log("left out the kept state " + statePath + ": not JSON");
    }
    bool interrupted = false;
    if (state.is_object()) {
        if (state.contains("scales")) board_.Restore(state["scales"]);
        syncedHash_ = HashOfText(StateText(state, "items_hash"));
        interrupted = StateNumber(state, "running_job") != 0;
    }
    // The watch starts from the content last synced, so a file changed while the agent was down is
    // noticed. With nothing kept this is 0, and the first settled content asks for a job.
    seenHash_ = syncedHash_;
    if (interrupted) {
        pending_ = true;
        pendingReason_ = "restart";
    }
    jobs_ = std::thread(&Agent::RunJobs, this);
    watch_ = std::thread(&Agent::WatchItems, this);
    return true;
}

void Agent::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set under the same hold of the lock as the first look at running_: if no job runs at that
    // moment, a RunOne that begins later sees stopping_ and does not call the library's sync.
    stopping_ = true;
    wake_.notify_all();
    // A cancel can come just before the library's job has begun (and then asks nothing to
    // stop): ask again until the job is over.
    while (running_) {
        // RunOne needs mutex_ to clear running_, so the lock is let go while the library is asked.
        lock.unlock();
        library_.cancel();
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(kStopCancelMilliseconds),
                       [&] { return !running_; });
    }
    // Both threads take mutex_ on their way out; joining them with the lock held would never
    // return.
    lock.unlock();
    if (jobs_.joinable()) jobs_.join();
    if (watch_.joinable()) watch_.join();
    feed_.Close();
}

// The answer holds the flags as they were before this request. The first reason stays: if "items
// changed" is waiting, a later request joins it and gets queued = true, though job_queued is still
// published with the later reason.
Agent::SyncAnswer Agent::RequestSync(const std::string& reason) {
    SyncAnswer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer.running = running_;
        answer.queued = pending_;
        if (!pending_) pendingReason_ = reason;
        pending_ = true;
        wake_.notify_all();
    }
    Publish("job_queued", nlohmann::json({{"reason", reason}}).dump());
    return answer;
}

// The job may end between the check and the call, so the library's answer decides. A job waiting
// in pending_ is not withdrawn and still runs.
bool Agent::CancelRunning() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return false;
    }
    return library_.cancel();
}

void Agent::HandleEvent(const KestrolanEvent& event) {
    // The board comes first, so that a listener told of this event finds it already applied there.
    board_.ApplyEvent(event);
    FeedEntry entry = EntryOfEvent(event);
    Publish(entry.type, entry.data);
}

void Agent::SetListener(std::function<void(const FeedEntry& entry)> listener) {
    listener_ = std::move(listener);
}

void Agent::Publish(const std::string& type, const std::string& data) {
    FeedEntry entry;
    entry.number = feed_.Publish(type, data);
    if (!listener_) return;
    entry.type = type;
    entry.data = data;
    listener_(entry);
}

void Agent::Log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
    else
        std::fprintf(stderr, "kestrolan serve: %s\n", line.c_str());
}

// Both threads call this. The old problem is read and the new one stored under one lock, so a
// change is logged by the thread that finds it and not again at every poll.
bool Agent::InputsReady() {
    std::string problem;
    const bool ready = CheckInputFiles(options_, &problem);
    std::string before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        before = inputProblem_;
        inputProblem_ = problem;
    }
    if (problem != before)
        Log(ready ? "its files can be read again" : "waiting for its files: " + problem);
    return ready;
}

std::string Agent::InputProblem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputProblem_;
}

int64_t Agent::NextScheduled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextScheduled_;
}

// Every turn of the loop checks all conditions again, so a wake without cause does no harm. Due
// times use the steady clock, which a change of the system's time does not move; only the figure
// for callers is in UTC.
void Agent::RunJobs() {
    using Clock = std::chrono::steady_clock;
    const bool scheduled = options_.everyMinutes > 0;
    // Fractions count: everyMinutes = 0.5 gives 30 seconds.
    const auto every = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options_.everyMinutes * 60.0));
    auto nextDue = Clock::now() + every;
    RefreshPlan();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        nextScheduled_ =
            scheduled ? platform::UtcSecondsNow() +
                            std::chrono::duration_cast<std::chrono::seconds>(nextDue - Clock::now())
                                .count()
                      : 0;
        if (!pending_ && scheduled && Clock::now() >= nextDue) {
            pending_ = true;
            pendingReason_ = "schedule";
        }
        if (!pending_) {
            if (scheduled)
                wake_.wait_until(lock, nextDue);
            else
                wake_.wait(lock);
            continue;
        }
        lock.unlock();
        const bool ready = InputsReady();
        lock.lock();
        if (!ready) {
            // The job waits (still asked for) until its files can be read.
            wake_.wait_for(lock, std::chrono::milliseconds(options_.settleMilliseconds),
                           [&] { return stopping_; });
            continue;
        }
        // Taken and cleared before the job starts, so that a request made while it runs sets
        // pending_ again and gets a job of its own.
        const std::string reason = pendingReason_;
        pending_ = false;
        // Any job restarts the interval, not just a scheduled one: with 60 minutes, a job begun at
        // minute 20 moves the next scheduled one to minute 80.
        if (scheduled) nextDue = Clock::now() + every;
        lock.unlock();
        RunOne(reason);
        lock.lock();
    }
}

// Runs on the job thread only, so sync and plan calls follow one another. running_ stays true
// until the closing plan is done, and Stop waits for that.
void Agent::RunOne(const std::string& reason) {
    const int64_t id = history_.NextId();
    // Hashed before the library reads the file: if it is saved again meanwhile, the watch finds a
    // new hash and asks for another job. Hashed after the sync, that newer content could pass as
    // synced.
    uint64_t startHash = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        runningJob_ = id;
    }
    // What the job will read: taken as seen, so that the watch does not run it a second time.
    startHash = ItemsHash(options_.itemsPath);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seenHash_ = startHash;
    }
    // Must come before the sync: after a kill, Start finds this id and asks for the job again. The
    // hash written here is still that of the last whole job.
    SaveState(id);
    {
        ScalesIni ini = ReadScalesIni(options_.iniPath.c_str());
        board_.SetScales(ini.scales);
    }
    // The plan of what this job takes: what each scale lacks of the file as it is now.
    RefreshPlan();
    board_.JobStarted();
    // Taken before job_begun is published, so the mark is the last entry from before this job.
    feed_.MarkJobStart(feed_.Last());
    Publish("job_begun", nlohmann::json({{"id", id}, {"reason", reason}}).dump());
    Log("job " + std::to_string(id) + " started (" + reason +
        "): " + std::to_string(board_.Scales().size()) + " scales, items " + options_.itemsPath);
    const auto started = std::chrono::steady_clock::now();

    JobRecord record;
    record.id = id;
    record.reason = reason;
    bool stopping;
    {
        // Read once and used to the end, so that the later steps agree. If Stop comes after this,
        // the sync starts and Stop's loop cancels it.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping = stopping_;
    }
    if (stopping) {
        // Stopped between the request and its start: nothing ran, nothing is kept as a job.
        record.outcome = "cancelled";
    } else {
        record.result = library_.sync(options_.iniPath, options_.itemsPath, options_.format);
        const std::string report = library_.lastReport();
        record.report = nlohmann::json::parse(report, nullptr, false);
        // Anything but a JSON object becomes null, so JobOutcome, the board and the history meet
        // just one form of a missing report.
        if (record.report.is_discarded() || !record.report.is_object()) record.report = nullptr;
        record.outcome = JobOutcome(record.result, record.report);
        board_.ApplyReport(record.report);
        history_.Add(record);
    }
    board_.JobFinished();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping) ++jobsByOutcome_[record.outcome];
        // A job that failed without being cancelled also moves the hash, so the next start does
        // not ask for the same content again.
        if (!stopping && record.outcome != "cancelled") syncedHash_ = startHash;
        lastJobEnd_ = platform::UtcSecondsNow();
        lastJobSeconds_ = seconds;
    }
    RefreshPlan();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        runningJob_ = 0;
        wake_.notify_all();
    }
    // A job that never ran, or was cancelled, leaves its mark: a restart runs it again.
    if (!stopping) SaveState(record.outcome == "cancelled" ? id : 0);
    Log(stopping ? "job " + std::to_string(id) + " not run: the agent is stopping"
                 : JobEndLine(id, record.outcome, seconds, board_.Scales()));
    Publish("job_done", nlohmann::json({{"id", id},
                                        {"reason", reason},
                                        {"outcome", record.outcome},
                                        {"result", record.result}})
                            .dump());
    feed_.MarkJobEnd();
}

// Called on the job thread only: once before the loop, then before and after each sync, so the
// board shows what each scale lacks now.
void Agent::RefreshPlan() {
    const std::string text = library_.plan(options_.iniPath, options_.itemsPath, options_.format);
    board_.ApplyPlan(nlohmann::json::parse(text, nullptr, false));
    ScalesIni ini = ReadScalesIni(options_.iniPath.c_str());
    const std::string folder = ledger::LedgerFolder(options_.iniPath.c_str());
    for (size_t i = 0; i < ini.scales.size(); ++i) {
        ledger::Ledger held;
        std::string message;
        const ledger::LoadStatus status =
            ledger::LoadLedger(ledger::LedgerPath(folder, ini.scales[i]).c_str(), &held, &message);
        // -1 marks a damaged ledger; with any other status the size of `held` is passed on.
        board_.SetLedgerSize(
            i, status == ledger::LoadStatus::Damaged ? -1 : static_cast<int64_t>(held.Size()));
    }
}

// Only the job thread calls this, so two writes never share ReplaceFile's temporary file. The lock
// covers the hash but not the disk write.
void Agent::SaveState(int64_t runningJob) {
    nlohmann::json state;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state["items_hash"] = HashText(syncedHash_);
    }
    state["running_job"] = runningJob;
    state["scales"] = board_.Persisted();
    if (!ReplaceFile(InFolder(options_.folder, kStateFile), state.dump()))
        Log("cannot write " + InFolder(options_.folder, kStateFile));
}

void Agent::WatchItems() {
    // Saved: the same content in two reads one settling time apart. A file still being written
    // changes between the reads and waits for the next pair.
    uint64_t previous = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        // Files that cannot be read are shown and logged even while no job is asked for.
        InputsReady();
        // If A is synced and the reads give A, B, B, the first B only becomes `previous` and the
        // second asks for the job. A failed read gives 0 and breaks the pair.
        const uint64_t now = ItemsHash(options_.itemsPath);
        lock.lock();
        if (now != 0 && now != seenHash_ && now == previous) {
            seenHash_ = now;
            // RequestSync locks mutex_ itself, and one thread cannot lock a std::mutex twice.
            lock.unlock();
            RequestSync("items changed");
            lock.lock();
        }
        previous = now;
        // The condition keeps other notifications from shortening the pause; otherwise two reads
        // could follow at once and a half-written file would look settled.
        wake_.wait_for(lock, std::chrono::milliseconds(options_.settleMilliseconds),
                       [&] { return stopping_; });
    }
}

// NextScheduled and InputProblem lock on their own after the snapshot, so their values can be a
// moment newer than its flags.
nlohmann::json Agent::ScalesJson() const {
    AgentSnapshot snapshot = Snapshot();
    nlohmann::json scales = nlohmann::json::array();
    for (const ScaleState& scale : snapshot.scales)
        scales.push_back(ToJson(scale));
    return {{"running", snapshot.running},
            {"job", snapshot.running ? nlohmann::json(snapshot.runningJob) : nlohmann::json()},
            {"queued", snapshot.queued},
            {"next_scheduled", UtcText(NextScheduled())},
            {"problem", InputProblem().empty() ? nlohmann::json() : nlohmann::json(InputProblem())},
            {"now", UtcText(platform::UtcSecondsNow())},
            {"scales", scales}};
}

nlohmann::json Agent::JobsJson() const {
    nlohmann::json jobs = nlohmann::json::array();
    for (const JobRecord& record : history_.Recent())
        jobs.push_back(ToJson(record));
    return {{"jobs", jobs}};
}

// *job stays untouched when the history does not find the id.
bool Agent::JobJson(int64_t id, nlohmann::json* job) const {
    JobRecord record;
    if (!history_.Find(id, &record)) return false;
    *job = ToJson(record);
    return true;
}

AgentSnapshot Agent::Snapshot() const {
    AgentSnapshot snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot.running = running_;
        snapshot.runningJob = runningJob_;
        snapshot.queued = pending_;
        snapshot.jobsByOutcome = jobsByOutcome_;
        snapshot.lastJobEnd = lastJobEnd_;
        snapshot.lastJobSeconds = lastJobSeconds_;
    }
    // Read after mutex_ is let go, so the scales can be slightly newer than the flags above.
    snapshot.scales = board_.Scales();
    return snapshot;
}

} // namespace serve

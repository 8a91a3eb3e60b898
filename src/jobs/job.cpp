#include "jobs/job.h"

#include <new>

#include "events/host_event_sink.h"
#include "events/progress_sink.h"
#include "events/send_log_sink.h"
#include "jobs/worker_admission.h"
#include "link/send_worker.h"
#include "log/send_log.h"
#include "platform/platform.h"

namespace {

thread_local const char* currentEntryPoint = "";

// The job that runs now, for a cancel from another thread. The lock keeps a cancel from
// reaching a job that is being ended.
platform::Lock& RunningJobLock() {
    static platform::Lock lock;
    return lock;
}
Job* runningJob = nullptr;

JobEvent JobLevelEvent(const Job& job, JobEventKind kind) {
    JobEvent event;
    event.kind = kind;
    event.total = job.unitTotal;
    return event;
}

// JobFinished says whether the job was asked to stop.
JobEvent FinishedEvent(const Job& job) {
    JobEvent event = JobLevelEvent(job, JobEventKind::JobFinished);
    event.code = job.cancelRequested.load() ? 1 : 0;
    return event;
}

void FailEveryScale(Job& job) {
    for (int i = 0; i < job.scaleCount; ++i)
        job.result.AppendFailedScale(job.scales[i].IpAddress);
}

// A worker holds its link's socket, and while the link is open also a file when the send log
// is on or its scale names a trace file for the communication library (each line opens and
// closes it). The ledger of a sync is written once the link is closed.
int64_t DescriptorsPerWorker(const Job& job) {
    if (job.listeners.sendLog != SendLogUse::None && SendLogEnabled()) return 2;
    for (int32_t i = 0; i < job.scaleCount; ++i)
        if (job.scales[i].LogsPath && job.scales[i].LogsPath[0]) return 2;
    return 1;
}

bool ServeScaleTask(void* tasks, int32_t index) {
    try {
        RunSendTask(static_cast<SendTask*>(tasks)[index]);
        return true;
    } catch (const WorkerLetGo&) {
        return false;
    }
}

// A cancelled job waits one closing pause for its workers' calls to come back (a register's
// answer, a connection that is being made), then goes on without those that a scale keeps
// waiting.
struct LetGoContext {
    Job* job;
    CallWatch* watches;
};

bool LetGoDue(void* context) {
    const Job& job = *static_cast<LetGoContext*>(context)->job;
    const int64_t asked = job.cancelCounter.load();
    if (!job.cancelRequested.load() || asked == 0) return false;
    const int64_t frequency = platform::PerformanceFrequency();
    return (platform::PerformanceCounter() - asked) * 1000 >=
           static_cast<int64_t>(kCloseDelayMilliseconds) * frequency;
}

bool LetGoScale(void* context, int32_t scale) {
    return static_cast<LetGoContext*>(context)->watches[scale].LetGo();
}

// One task per scale, then the workers: as many at once as the host's option and the process's
// descriptors allow, the others waiting for a place (never failed for it).
void StartAndWaitForWorkers(Job& job) {
    const int32_t count = job.scaleCount;
    std::unique_ptr<SendTask[]> tasks(new (std::nothrow) SendTask[count]);
    job.outcomes.reset(new (std::nothrow) ScaleOutcome[count]);
    // Shared with the workers: one that is let go reads its watch once more when its call
    // returns.
    std::shared_ptr<CallWatch> watches(new (std::nothrow) CallWatch[count],
                                       std::default_delete<CallWatch[]>());
    if (!tasks || !job.outcomes || !watches) {
        job.outcomes.reset();
        FailEveryScale(job);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        SendTask& task = tasks[i];
        task.scaleIndex = i;
        task.scale = &job.scales[i];
        task.payload = job.PayloadFor(i);
        task.outcome = &job.outcomes[i];
        task.outcome->total = task.payload.count;
        task.events = &job.events;
        task.cancel = &job.cancelRequested;
        task.limits.connectSeconds = job.options.connectSeconds;
        task.limits.connectTries = job.options.connectTries;
        task.limits.answerSeconds = job.options.answerSeconds;
        task.watch = std::shared_ptr<CallWatch>(watches, &watches.get()[i]);
    }
    const int64_t perWorker = DescriptorsPerWorker(job);
    int32_t places =
        WorkerPlaces(count, job.options.maxWorkers, platform::DescriptorRoom(), perWorker);
    platform::ReserveDescriptors(static_cast<int64_t>(places) * perWorker);
    LetGoContext context{&job, watches.get()};
    WorkerLetGoPolicy letGo;
    letGo.due = LetGoDue;
    letGo.letGo = LetGoScale;
    letGo.context = &context;
    job.workers =
        ServeScales(count, places, ServeScaleTask, tasks.get(), kWorkerStackBytes, nullptr, &letGo);
    for (int32_t i = 0; i < count; ++i)
        if (watches.get()[i].WasLetGo()) FinishLetGoTask(tasks[i]);
}

} // namespace

bool Job::AllocateTable() {
    if (unitTotal < 1) return true;
    size_t count = static_cast<size_t>(unitTotal);
    if (kind == PayloadKind::Registers) {
        slots.reset(static_cast<RegisterSlot*>(std::calloc(count, sizeof(RegisterSlot))));
        return slots != nullptr;
    }
    chunks.reset(static_cast<ImageChunk*>(std::calloc(count, sizeof(ImageChunk))));
    return chunks != nullptr;
}

ScalePayload Job::PayloadFor(int32_t index) const {
    if (ownPayloads) return ownPayloads[index];
    ScalePayload payload;
    payload.kind = kind;
    payload.slots = slots.get();
    payload.chunks = chunks.get();
    payload.count = unitTotal;
    return payload;
}

ScopedEntryPoint::ScopedEntryPoint(const char* name) : previous_(currentEntryPoint) {
    currentEntryPoint = name ? name : "";
}

ScopedEntryPoint::~ScopedEntryPoint() {
    currentEntryPoint = previous_;
}

const char* ScopedEntryPoint::Current() {
    return currentEntryPoint;
}

const char* RefusedSendReason() {
    if (InsideHostCallback())
        return "a send called from inside the event callback runs nothing: the running job "
               "waits for that callback";
    return nullptr;
}

bool CancelRunningJob() {
    platform::LockGuard guard(RunningJobLock());
    if (!runningJob) return false;
    int64_t never = 0;
    runningJob->cancelCounter.compare_exchange_strong(never, platform::PerformanceCounter());
    runningJob->cancelRequested.store(true);
    return true;
}

RunningJobScope::RunningJobScope(Job& job) {
    if (RefusedSendReason()) return;
    platform::LockGuard guard(RunningJobLock());
    previous_ = runningJob;
    runningJob = &job;
    set_ = true;
}

RunningJobScope::~RunningJobScope() {
    if (!set_) return;
    platform::LockGuard guard(RunningJobLock());
    runningJob = previous_;
}

int32_t SanitizedCloseTime(int32_t closeTime) {
    return closeTime < -1 ? 0 : closeTime;
}

JobListeners RegisterJobListeners(int32_t showWindow, int32_t closeTime, JobEventSink* own) {
    JobListeners listeners;
    listeners.sendLog = SendLogUse::WhileOn;
    listeners.showWindow = showWindow;
    listeners.closeTime = closeTime;
    listeners.own = own;
    return listeners;
}

namespace {

// What the report reads of the job; the outcomes are added once the workers have ended.
void DescribeForReport(Job& job) {
    JobReportSource& report = job.report;
    report.entryPoint = ScopedEntryPoint::Current();
    report.scales = job.scales;
    report.scaleCount = job.scaleCount > 0 ? job.scaleCount : 0;
    report.kind = job.kind;
    report.resultText = job.result.text;
    report.cancelled = &job.cancelRequested;
    report.warnings = &job.warnings;
    report.workers = &job.workers;
}

// A send that must not run: no sink but the report hears of it, so neither the host's callback
// (which called it) nor the window, the send log or the running job's state is touched.
void RefuseJob(Job& job, const char* reason) {
    DescribeForReport(job);
    job.report.error = reason;
    JobReportSink reportSink(job.report);
    reportSink.OnEvent(JobLevelEvent(job, JobEventKind::JobStarted));
    job.result.Clear();
    FailEveryScale(job);
    // Even a call without scales must not read as "OK": it did nothing.
    if (job.scaleCount < 1) job.result.AppendFailedScale("");
    job.result.Finish();
    reportSink.OnEvent(FinishedEvent(job));
}

void RefuseGuarded(Job& job, const char* reason) {
    try {
        RefuseJob(job, reason);
    } catch (...) {
        // Only the report's memory can run out; the text already names every scale.
    }
}

} // namespace

void RefuseSend(const ScaleConfig* scales, int32_t scaleCount, ResultText& result) {
    Job job(scales, scaleCount, PayloadKind::Registers, result);
    const char* reason = RefusedSendReason();
    RefuseGuarded(job, reason ? reason : "the send was refused");
}

void RunSendJob(Job& job, int32_t recordCount, const std::function<bool(Job&)>& buildTable) {
    if (const char* reason = RefusedSendReason()) {
        RefuseGuarded(job, reason);
        return;
    }
    RunningJobScope running(job);
    job.options = CurrentJobOptions();
    const JobListeners& wanted = job.listeners;
    if (wanted.sendLog == SendLogUse::SwitchOn) EnableSendLog(platform::LocalNow());
    // The sinks, in the order JobListeners states.
    SendLogSink log;
    if (wanted.sendLog != SendLogUse::None) job.events.Add(&log);
    ProgressWindowSink window(job.scales, job.scaleCount, wanted.showWindow,
                              SanitizedCloseTime(wanted.closeTime));
    job.events.Add(&window);
    if (wanted.own) job.events.Add(wanted.own);
    // The host's callback as it is now serves the whole job.
    HostEventSink host(CurrentHostCallback());
    if (host.Active()) job.events.Add(&host);
    JobReportSource& report = job.report;
    DescribeForReport(job);
    JobReportSink reportSink(report);
    job.events.Add(&reportSink);
    job.events.Add(&job.resultSink);
    try {
        job.events.OnEvent(JobLevelEvent(job, JobEventKind::JobStarted));
        job.result.Clear();
        if (job.scaleCount >= 1 && recordCount >= 1) {
            bool built = false;
            try {
                built = buildTable ? buildTable(job) : true;
            } catch (...) {
                built = false;
            }
            if (built) {
                job.events.OnEvent(JobLevelEvent(job, JobEventKind::TableReady));
                StartAndWaitForWorkers(job);
            } else {
                // Nothing could be prepared, so nothing reaches any scale.
                FailEveryScale(job);
            }
            // The table goes as soon as the workers are done; the outcomes stay with the job.
            job.slots.reset();
            job.chunks.reset();
        }
        job.result.Finish();
        report.outcomes = job.outcomes.get();
        job.events.OnEvent(FinishedEvent(job));
    } catch (...) {
        // Exceptions never reach the host; whatever the text holds by now is the answer, and
        // an unfinished job is never reported as "OK".
        if (job.result.text[0] == '\0') job.result.AppendFailedScale("");
        job.result.Finish();
        try {
            report.outcomes = job.outcomes.get();
            job.events.OnEvent(FinishedEvent(job));
        } catch (...) {
        }
    }
}

// One send job: owned by the entry point that runs it, from its scales and what each scale is
// to receive to one outcome record per scale. The skeleton (RunSendJob) adds the job's sinks,
// starts one worker per scale with a task made from the job, waits for all of them and
// finishes the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "encoding/encoding_warnings.h"
#include "events/job_event.h"
#include "events/job_report.h"
#include "jobs/job_options.h"
#include "jobs/result_text.h"
#include "kestrolan.h"
#include "link/send_task.h"

// Stack of a worker thread. A worker's own frames hold a 520-byte wire buffer and the log
// sink's lines (a file name and a message, under 1 KB); the rest is the C library's formatting
// and file calls and the communication library's socket calls. Sanitizers enlarge every frame.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kWorkerStackBytes = 1024 * 1024;
#else
constexpr size_t kWorkerStackBytes = 256 * 1024;
#endif

// The send log of a job: none (images), the log written while the process's switch is on
// (every register job), or the switch turned on with a fresh stamp as the job starts
// (RegistersSend2; it stays on for the rest of the process).
enum class SendLogUse { None, WhileOn, SwitchOn };

// The sinks a job asks for beside those every job has. RunSendJob adds all of them, and every
// job's sinks hear each event in this one order:
//   1. the send log and statistics files (when `sendLog` is not None),
//   2. the progress window (shown when `showWindow` is non-zero),
//   3. the job's own sink (`own`: a sync's ledgers),
//   4. the host's event callback,
//   5. the report,
//   6. the result text.
// Files and rows come before the host's callback, so that a host told that a scale finished
// finds its log lines, statistics file and ledger written. The report and the result text read
// nothing of the others; the report is built at JobFinished, from the finished result text.
struct JobListeners {
    SendLogUse sendLog = SendLogUse::None;
    int32_t showWindow = 0;
    int32_t closeTime = 0; // as the host gave it; the window takes SanitizedCloseTime of it
    JobEventSink* own = nullptr;
};

// The sinks of a register job: the send log while it is switched on, the progress window, and
// the job's own sink when it has one.
JobListeners RegisterJobListeners(int32_t showWindow, int32_t closeTime,
                                  JobEventSink* own = nullptr);

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

class Job {
  public:
    Job(const ScaleConfig* scales, int32_t scaleCount, PayloadKind kind, ResultText& result)
        : scales(scales), scaleCount(scaleCount), kind(kind), result(result), resultSink(result) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // `unitTotal` zero-filled entries of the job's kind; false when the memory cannot be had.
    // A total below 1 needs no table: each worker then just connects and closes.
    bool AllocateTable();
    // What scale `index` is to receive: its own list when the job gave it one, else the
    // shared table.
    ScalePayload PayloadFor(int32_t index) const;

    const ScaleConfig* const scales; // the host's array, valid for the call
    const int32_t scaleCount;
    const PayloadKind kind;
    int32_t unitTotal = 0; // registers or chunks that each scale is sent (registerTotal)
    std::unique_ptr<RegisterSlot, FreeDeleter> slots; // the shared slot table (Registers)
    std::unique_ptr<ImageChunk, FreeDeleter> chunks;  // the shared chunks (ImageChunks)
    // Per-scale lists, for jobs that send each scale something else; null: all share.
    std::unique_ptr<ScalePayload[]> ownPayloads;
    // One record per scale once the workers have been started (null before, or when the
    // memory could not be had).
    std::unique_ptr<ScaleOutcome[]> outcomes;
    ResultText& result;
    // The sinks this job asks for; RunSendJob adds them to `events` in the order above.
    JobListeners listeners;
    // Where the job's and the workers' events go. A test may add a sink of its own before
    // RunSendJob; it then hears each event before the job's sinks.
    JobEventFanOut events;
    ResultTextSink resultSink;
    // The host's options as they were when the job started (RunSendJob reads them once).
    JobOptions options;
    // How the workers got their places, for the report.
    WorkerFigures workers;
    // Set by KestrolanCancel (CancelRunningJob) from any thread; read by the workers.
    std::atomic<bool> cancelRequested{false};
    // The performance counter when the cancel came (0 before): a worker that a scale still
    // keeps in a call one closing pause later is let go.
    std::atomic<int64_t> cancelCounter{0};
    // Values the table's builder cut to their fields, for the report.
    EncodingWarnings warnings;
    // What the report reads; RunSendJob fills it. A job with more to tell of each scale sets
    // report.addScaleFields before it runs.
    JobReportSource report;
};

// The exported function whose job runs on this thread, for the report; "" when none is set.
class ScopedEntryPoint {
  public:
    explicit ScopedEntryPoint(const char* name);
    ~ScopedEntryPoint();
    ScopedEntryPoint(const ScopedEntryPoint&) = delete;
    ScopedEntryPoint& operator=(const ScopedEntryPoint&) = delete;
    static const char* Current();

  private:
    const char* previous_;
};

// Why a send called on this thread now must not run, or null when it may. A send called from
// inside the host's event callback would wait for the job lock that the running job holds
// until its workers, waiting for that callback, have ended: it is refused instead. The entry
// points take no job lock for a refused send, and RunSendJob runs none.
const char* RefusedSendReason();

// Asks the job that runs now to stop: true when one ran. Safe from any thread, a worker's (an
// event callback) included.
bool CancelRunningJob();

// Makes `job` the one a cancel reaches, from before the job's call waits for anything (a
// sync's ledger locks) until the scope ends; RunSendJob, inside it, keeps it so. Nothing is
// made running while RefusedSendReason says no: a refused send must not take the cancel of
// the job that runs.
class RunningJobScope {
  public:
    explicit RunningJobScope(Job& job);
    ~RunningJobScope();
    RunningJobScope(const RunningJobScope&) = delete;
    RunningJobScope& operator=(const RunningJobScope&) = delete;

  private:
    Job* previous_ = nullptr;
    bool set_ = false;
};

// Runs one job: add the job's sinks, job started, clear the result, build the table
// (`buildTable` fills the job's table; false when it could not, then every scale is reported
// as failed), one worker per scale, wait for all, finish the result, job finished. Nothing is
// built or sent when there is no scale or `recordCount`, the host's count of records (or
// chunks), is below 1. A refused send (RefusedSendReason) builds and sends nothing, emits no
// event and touches nothing the running job uses: every scale is failed in the result and
// not_started in the report, which says why. Leaves the finished text in job.result. Never
// throws.
void RunSendJob(Job& job, int32_t recordCount, const std::function<bool(Job&)>& buildTable);

// A refused send (RefusedSendReason) for a caller that knows its scales before it has a job to
// run (a configured send, once its INI is read): the result and report RunSendJob gives a
// refused job, without reading or locking anything more.
void RefuseSend(const ScaleConfig* scales, int32_t scaleCount, ResultText& result);

// closeTime as the window end uses it: values below -1 would sleep a negative (or, once
// multiplied, huge) time and read as 0.
int32_t SanitizedCloseTime(int32_t closeTime);

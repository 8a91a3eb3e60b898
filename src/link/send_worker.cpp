#include "link/send_worker.h"

#include <cstdio>
#include <cstring>

#include "encoding/image_chunks.h"

namespace {

const char* TextOrEmpty(const char* text) {
    return text ? text : "";
}

bool CancelRequested(const SendTask& task) {
    return task.cancel && task.cancel->load(std::memory_order_relaxed);
}

JobEvent ScaleEvent(const SendTask& task, JobEventKind kind) {
    JobEvent event;
    event.kind = kind;
    event.scaleIndex = task.scaleIndex;
    event.scale = task.scale;
    event.done = task.outcome->accepted;
    event.total = task.outcome->total;
    return event;
}

// One call of the communication library under the task's watch. When the job let the worker
// go during the call, nothing of the task is read again: the worker unwinds with WorkerLetGo,
// which keeps a connection the call made so that the worker can close it.
template <typename Call> int Watched(CallWatch* watch, bool connects, Call call) {
    if (!watch) return call();
    watch->Enter();
    const int result = call();
    if (!watch->Leave()) {
        WorkerLetGo letGo;
        if (connects) letGo.madeConnection = result;
        throw letGo;
    }
    return result;
}

void Emit(const SendTask& task, JobEventKind kind, int32_t code = 0) {
    JobEvent event = ScaleEvent(task, kind);
    event.code = code;
    task.events->OnEvent(event);
}

// The unit of the loop in the form the wire takes: a register slot with the scale's address
// and group, or an image chunk with the address over each complete block.
class WireUnits {
  public:
    WireUnits(const ScalePayload& payload, const ScaleConfig& scale, unsigned codePage)
        : payload_(payload), scale_(scale), codePage_(codePage) {
        std::snprintf(addressText_, sizeof addressText_, "%02d", scale.MasterAddress);
    }
    // Fills the buffer with unit k and returns its length.
    int Build(int k) {
        if (payload_.kind == PayloadKind::Registers) {
            int slot = payload_.order ? payload_.order[k] : k;
            BuildWireRegister(payload_.slots[slot], scale_, codePage_, buffer_);
            return kRegisterTextSize;
        }
        int length = payload_.chunks[k].length;
        std::memset(buffer_, 0, sizeof buffer_);
        std::memcpy(buffer_, payload_.chunks[k].data, static_cast<size_t>(length));
        StampBlocks(reinterpret_cast<uint8_t*>(buffer_), length, addressText_);
        return length;
    }
    const char* Data() const { return buffer_; }

  private:
    const ScalePayload& payload_;
    const ScaleConfig& scale_;
    unsigned codePage_;
    char addressText_[3];
    char buffer_[kImageChunkSize];
};

// Every unit in order; false when the loop gave up (the outcome then says why).
bool SendUnits(LinkLibrary& link, int& connection, SendTask& task, const WorkerTexts& texts) {
    RaisedTimerResolution timer;
    ScaleOutcome& outcome = *task.outcome;
    outcome.frequency = platform::PerformanceFrequency();
    outcome.loopStart = platform::PerformanceCounter();
    const ScaleConfig& scale = *task.scale;
    unsigned codePage = platform::AnsiCodePage();
    // Each scale's own range mode, for registers and images alike.
    uint8_t rangeMode = RangeModeFor(scale, codePage);
    WireUnits units(task.payload, scale, codePage);
    const int total = task.payload.count;
    int lastShownPercent = 0;
    bool completed = true;
    for (int k = 0; k < total && completed; ++k) {
        if (CancelRequested(task)) {
            outcome.result = ScaleResult::Cancelled;
            completed = false;
            break;
        }
        int length = units.Build(k);
        switch (SendPayload(link, connection, task, texts, units.Data(), length, rangeMode)) {
        case PayloadOutcome::Accepted: {
            ++outcome.accepted;
            outcome.bytesAccepted += length;
            JobEvent accepted = ScaleEvent(task, JobEventKind::Accepted);
            accepted.unitIndex = k;
            task.events->OnEvent(accepted);
            platform::SleepMilliseconds(kPacingMilliseconds);
            int percent = static_cast<int>(100LL * outcome.accepted / total);
            if (ProgressTextDue(percent, lastShownPercent, outcome.accepted, total)) {
                lastShownPercent = percent;
                JobEvent event = ScaleEvent(task, JobEventKind::Progress);
                event.percent = percent;
                task.events->OnEvent(event);
            }
            break;
        }
        case PayloadOutcome::PassedOver:
            ++outcome.passedOver;
            Emit(task, JobEventKind::PassedOver, outcome.lastCode);
            break;
        case PayloadOutcome::Refused:
            outcome.result = ScaleResult::SendFailed;
            completed = false;
            break;
        case PayloadOutcome::ReconnectFailed:
            // Tries that a cancel cut short are no failure of the link.
            outcome.result =
                CancelRequested(task) ? ScaleResult::Cancelled : ScaleResult::ReconnectFailed;
            completed = false;
            break;
        }
    }
    outcome.loopEnd = platform::PerformanceCounter();
    if (completed) outcome.result = ScaleResult::Ok;
    return completed;
}

// What a let-go worker does when its call has returned: close what it holds, with its own
// texts, and give its binding back.
void CloseAfterLetGo(LinkLibrary& link, int connection, const WorkerLetGo& letGo,
                     const WorkerTexts& texts) {
    if (letGo.madeConnection > 0) link.ClientCloseEx2(letGo.madeConnection, texts.Logs());
    if (connection > 0) link.ClientCloseEx2(connection, texts.Logs());
    link.Release();
}

void RunBoundTask(LinkLibrary& link, SendTask& task) {
    ScaleOutcome& outcome = *task.outcome;
    const ScaleConfig& scale = *task.scale;
    if (link.status != LinkLibrary::Loaded) {
        outcome.result = ScaleResult::NoLibrary;
        return;
    }
    if (!ValidMasterAddress(scale.MasterAddress)) {
        // No register could carry this address: the scale counts as not reached, and nothing
        // is logged under an address that names no file and no statistics entry.
        link.Release();
        outcome.result = ScaleResult::InvalidAddress;
        return;
    }
    if (CancelRequested(task)) {
        // Asked to stop before the first try: nothing reached the scale, nothing to close.
        link.Release();
        outcome.result = ScaleResult::Cancelled;
        return;
    }
    Emit(task, JobEventKind::Connecting);
    const WorkerTexts texts(scale);
    const char* logs = texts.Logs();
    const std::shared_ptr<CallWatch> heldWatch = task.watch;
    CallWatch* const watch = heldWatch.get();
    // Registers connect with the address as the worker's 20-byte copy holds it; images pass
    // the host's text whole (reconnections pass it whole for both).
    const char* connectAddress =
        task.payload.kind == PayloadKind::Registers ? texts.shortAddress : texts.address.c_str();
    int connection = 0;
    try {
        connection = ConnectWithTries(link, connectAddress, scale.RxPort, logs, task.cancel,
                                      task.limits, watch);
        outcome.lastCode = connection;
        if (connection <= 0) {
            connection = 0;
            link.Release();
            outcome.result =
                CancelRequested(task) ? ScaleResult::Cancelled : ScaleResult::ConnectFailed;
            return;
        }
        Emit(task, JobEventKind::Connected);
        SendUnits(link, connection, task, texts);
        platform::SleepMilliseconds(kCloseDelayMilliseconds);
        Emit(task, JobEventKind::Closing);
        // A failed reconnection leaves its result here, which is closed as the original does.
        const int closing = connection;
        connection = 0;
        Watched(watch, false, [&] { return link.ClientCloseEx2(closing, logs); });
        link.Release();
    } catch (const WorkerLetGo& letGo) {
        CloseAfterLetGo(link, connection, letGo, texts);
        throw;
    }
}

} // namespace

void CopyScaleAddress(const ScaleConfig& scale, char (&address)[kAddressBufferSize]) {
    std::snprintf(address, sizeof address, "%.19s", TextOrEmpty(scale.IpAddress));
}

WorkerTexts::WorkerTexts(const ScaleConfig& scale)
    : address(TextOrEmpty(scale.IpAddress)), logsPath(TextOrEmpty(scale.LogsPath)),
      logsGiven(scale.LogsPath != nullptr) {
    CopyScaleAddress(scale, shortAddress);
}

bool ProgressTextDue(int percent, int lastShownPercent, int sent, int total) {
    if (sent == total || sent == 1) return true;
    int64_t now = static_cast<int64_t>(percent) * total / 5000;
    int64_t before = static_cast<int64_t>(lastShownPercent) * total / 5000;
    return now > before;
}

void FormatProgressText(char* buffer, size_t size, int percent, int sent, int total) {
    std::snprintf(buffer, size, "%d %% (%d / %d)", percent, sent, total);
}

int ConnectWithTries(LinkLibrary& link, const char* ip, int port, const char* logsPath,
                     const std::atomic<bool>* cancel, const LinkLimits& limits, CallWatch* watch) {
    int result = 0;
    const int seconds = limits.connectSeconds;
    for (int attempt = 0; attempt < limits.connectTries; ++attempt) {
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        result = Watched(watch, true,
                         [&] { return link.ClientConnectEx2(ip, port, logsPath, seconds); });
        if (result > 0) break;
    }
    return result;
}

PayloadOutcome SendPayload(LinkLibrary& link, int& connection, SendTask& task,
                           const WorkerTexts& texts, const char* data, int length,
                           uint8_t rangeMode) {
    const ScaleConfig& scale = *task.scale;
    ScaleOutcome& outcome = *task.outcome;
    CallWatch* const watch = task.watch.get();
    const char* logs = texts.Logs();
    const int answerSeconds = task.limits.answerSeconds;
    int reconnects = 0;
    for (;;) {
        int result = 0;
        for (int attempt = 0; attempt < kSendTries; ++attempt) {
            if (attempt > 0) {
                ++outcome.retries;
                Emit(task, JobEventKind::Retry, result);
            }
            const int open = connection;
            result = Watched(watch, false, [&] {
                return link.SendRegisterEx2(open, data, length, logs, answerSeconds, rangeMode);
            });
            outcome.lastCode = result;
            if (result != 0 && result != -1) break;
        }
        if (result == 1) return PayloadOutcome::Accepted;
        if (result == 0 || result == -1) return PayloadOutcome::Refused;
        if (result != -3 && result != -4 && result != -5) return PayloadOutcome::PassedOver;
        if (reconnects == kReconnectsPerPayload) return PayloadOutcome::ReconnectFailed;
        ++reconnects;
        ++outcome.reconnections;
        Emit(task, JobEventKind::Reconnect, result);
        // The link is made again on TxPort. The lost connection is closed first: a long job
        // over a flaky link would otherwise leave one open socket behind per reconnection.
        const int lost = connection;
        connection = 0;
        Watched(watch, false, [&] { return link.ClientCloseEx2(lost, logs); });
        connection = ConnectWithTries(link, texts.address.c_str(), scale.TxPort, logs, task.cancel,
                                      task.limits, watch);
        if (connection <= 0) {
            outcome.lastCode = connection;
            return PayloadOutcome::ReconnectFailed;
        }
    }
}

RaisedTimerResolution::RaisedTimerResolution() {
    unsigned minimum = 0, maximum = 0;
    if (!platform::TimerPeriodRange(&minimum, &maximum)) return;
    unsigned period = minimum > 1 ? minimum : 1;
    if (period > maximum) period = maximum;
    if (period == 0) return;
    period_ = period;
    platform::BeginTimerPeriod(period_);
}

RaisedTimerResolution::~RaisedTimerResolution() {
    if (period_) platform::EndTimerPeriod(period_);
}

void FinishLetGoTask(SendTask& task) {
    ScaleOutcome& outcome = *task.outcome;
    // A worker let go in its closing call had every unit accepted (its loop said ok before the
    // closing pause): the scale has everything and stays ok. The outcome was written before the
    // call began, which the let-go saw.
    if (outcome.result != ScaleResult::Ok) outcome.result = ScaleResult::Cancelled;
    outcome.workerEnd = platform::PerformanceCounter();
    if (outcome.loopStart != 0 && outcome.loopEnd == 0) outcome.loopEnd = outcome.workerEnd;
    JobEvent finished = ScaleEvent(task, JobEventKind::ScaleFinished);
    finished.code = outcome.lastCode;
    finished.outcome = &outcome;
    task.events->OnEvent(finished);
}

void RunSendTask(SendTask& task) {
    ScaleOutcome& outcome = *task.outcome;
    outcome.total = task.payload.count;
    outcome.workerStart = platform::PerformanceCounter();
    try {
        LinkLibrary link;
        RunBoundTask(link, task);
    } catch (const WorkerLetGo&) {
        // The job went on without this worker: its task is not the worker's to touch any more.
        throw;
    } catch (...) {
        // Nothing below throws on purpose; a scale whose worker broke has not been served.
        if (outcome.result == ScaleResult::Ok || outcome.result == ScaleResult::NotStarted)
            outcome.result = ScaleResult::SendFailed;
    }
    outcome.workerEnd = platform::PerformanceCounter();
    JobEvent finished = ScaleEvent(task, JobEventKind::ScaleFinished);
    finished.code = outcome.lastCode;
    finished.outcome = &outcome;
    task.events->OnEvent(finished);
}

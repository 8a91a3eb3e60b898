#include "link/send_worker.h"

#include <cstdio>
#include <cstring>

#include "link/image_send.h"

namespace {

const char* TextOrEmpty(const char* text) {
    return text ? text : "";
}

bool CancelRequested(const SendTask& task) {
    return task.cancel && task.cancel->load(std::memory_order_relaxed);
}

bool ChineseCodePage(unsigned codePage) {
    return codePage == 936 || codePage == 950;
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
            BuildWireRegister(payload_.slots[k], scale_, codePage_, buffer_);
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
bool SendUnits(LinkLibrary& link, int& connection, SendTask& task) {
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
        switch (SendPayload(link, connection, task, units.Data(), length, rangeMode)) {
        case PayloadOutcome::Accepted: {
            ++outcome.accepted;
            outcome.bytesAccepted += length;
            Emit(task, JobEventKind::Accepted);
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
    // Registers connect with the address as the worker's 20-byte copy holds it; images pass
    // the host's text whole (reconnections pass it whole for both).
    char address[kAddressBufferSize];
    CopyScaleAddress(scale, address);
    const char* connectAddress =
        task.payload.kind == PayloadKind::Registers ? address : TextOrEmpty(scale.IpAddress);
    int connection =
        ConnectWithTries(link, connectAddress, scale.RxPort, scale.LogsPath, task.cancel);
    outcome.lastCode = connection;
    if (connection <= 0) {
        link.Release();
        outcome.result =
            CancelRequested(task) ? ScaleResult::Cancelled : ScaleResult::ConnectFailed;
        return;
    }
    Emit(task, JobEventKind::Connected);
    SendUnits(link, connection, task);
    platform::SleepMilliseconds(kCloseDelayMilliseconds);
    Emit(task, JobEventKind::Closing);
    link.ClientCloseEx2(connection, scale.LogsPath);
    link.Release();
}

} // namespace

void CopyScaleAddress(const ScaleConfig& scale, char (&address)[kAddressBufferSize]) {
    std::snprintf(address, sizeof address, "%.19s", TextOrEmpty(scale.IpAddress));
}

uint8_t RangeModeFor(const ScaleConfig& scale, unsigned codePage) {
    if (ChineseCodePage(codePage)) return 0;
    if (scale.Model && std::strcmp(scale.Model, "500RANGE") == 0) return 0;
    return 1;
}

void BuildWireRegister(const RegisterSlot& slot, const ScaleConfig& scale, unsigned codePage,
                       char* wire) {
    // Positions 2 to 129 carry slot characters 0 to 127; 128 and 129 never go out.
    constexpr size_t kBody = kRegisterTextSize - 2;
    std::memset(wire, '0', kRegisterTextSize);
    char address[3];
    std::snprintf(address, sizeof address, "%02d", scale.MasterAddress);
    std::memcpy(wire, address, 2);
    size_t length = strnlen(slot.text, kBody);
    std::memcpy(wire + 2, slot.text, length);
    bool x4 = length >= 2 && slot.text[0] == 'X' && slot.text[1] == '4';
    bool l2 = length >= 2 && slot.text[0] == 'L' && slot.text[1] == '2';
    if (x4 || (l2 && ChineseCodePage(codePage))) {
        // Two characters only: a group outside 0 to 99 keeps the first two of its digits.
        char group[3];
        std::snprintf(group, sizeof group, "%02d", scale.Group);
        wire[4] = group[0];
        wire[5] = group[1] ? group[1] : '0';
    }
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
                     const std::atomic<bool>* cancel) {
    int result = 0;
    for (int attempt = 0; attempt < kConnectTries; ++attempt) {
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        result = link.ClientConnectEx2(ip, port, logsPath, kLinkTimeLimit);
        if (result > 0) break;
    }
    return result;
}

PayloadOutcome SendPayload(LinkLibrary& link, int& connection, SendTask& task, const char* data,
                           int length, uint8_t rangeMode) {
    const ScaleConfig& scale = *task.scale;
    ScaleOutcome& outcome = *task.outcome;
    int reconnects = 0;
    for (;;) {
        int result = 0;
        for (int attempt = 0; attempt < kSendTries; ++attempt) {
            if (attempt > 0) {
                ++outcome.retries;
                Emit(task, JobEventKind::Retry, result);
            }
            result = link.SendRegisterEx2(connection, data, length, scale.LogsPath, kLinkTimeLimit,
                                          rangeMode);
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
        link.ClientCloseEx2(connection, scale.LogsPath);
        connection = ConnectWithTries(link, TextOrEmpty(scale.IpAddress), scale.TxPort,
                                      scale.LogsPath, task.cancel);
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

void RunSendTask(SendTask& task) {
    ScaleOutcome& outcome = *task.outcome;
    outcome.total = task.payload.count;
    outcome.workerStart = platform::PerformanceCounter();
    try {
        LinkLibrary link;
        RunBoundTask(link, task);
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

unsigned long SendTaskThread(void* task) {
    RunSendTask(*static_cast<SendTask*>(task));
    return 0;
}

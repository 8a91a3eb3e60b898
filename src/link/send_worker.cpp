#include "link/send_worker.h"

#include <cstdio>
#include <cstring>

#include "grid/grid.h"
#include "jobs/result_text.h"
#include "log/send_log.h"

namespace {

const char* TextOrEmpty(const char* text) {
    return text ? text : "";
}

bool WindowActive() {
    return session.windowActive.load() != 0;
}
bool LogEnabled() {
    return session.logEnabled.load() != 0;
}

void LogStamped(const ScaleConfig& scale, const char* message) {
    if (LogEnabled()) AppendLogLine(scale, message, 1);
}

// Loop timing for ScaleProgress; only read while logging is on.
struct LoopClock {
    int64_t frequency = 0;
    int64_t start = 0;
};

void RecordStatistics(const ScaleConfig& scale, const LoopClock& clock, int sent,
                      ProgressStatus status) {
    if (!LogEnabled()) return;
    int64_t now = platform::PerformanceCounter();
    double total = clock.frequency > 0 ? static_cast<double>(now - clock.start) /
                                             static_cast<double>(clock.frequency)
                                       : 0.0;
    ScaleProgress& entry = session.progress[scale.MasterAddress];
    entry.sent = sent;
    entry.status = status;
    entry.totalSeconds = total;
    entry.averageSeconds = sent > 0 ? total / sent : 0.0;
}

void LogClosing(const ScaleConfig& scale, int registerTotal, bool completed) {
    if (!LogEnabled()) return;
    LogStamped(scale, completed ? kLogFinished : kLogAborted);
    const ScaleProgress& entry = session.progress[scale.MasterAddress];
    char line[kLogMessageSize];
    FormatStatisticsLine(line, sizeof line, entry.sent, registerTotal, entry.averageSeconds,
                         entry.totalSeconds);
    LogStamped(scale, line);
    LogStamped(scale, completed ? kLogResultOk : kLogResultError);
    AppendClosingBanner(scale);
    WriteStatistics(scale.MasterAddress);
}

} // namespace

void CopyScaleAddress(const ScaleConfig& scale, char (&address)[kAddressBufferSize]) {
    std::snprintf(address, sizeof address, "%.19s", TextOrEmpty(scale.IpAddress));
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

void ShowProgressText(int row, int percent, int sent, int total) {
    char text[kProgressTextSize];
    FormatProgressText(text, sizeof text, percent, sent, total);
    if (!WindowActive()) return;
    GridSetCell(row, 4, text, 1, 0);
    GridRefresh(GridCurrentWindow());
}

void ShowRowOutcome(int row, WorkerResult result) {
    if (!WindowActive()) return;
    const char* text = "SEND_ERROR";
    uint32_t color = kRowColorError;
    switch (result) {
    case WorkerOk:
        text = "OK";
        color = kRowColorDone;
        break;
    case WorkerNoLibrary:
        text = "No Wirex.dll";
        color = kRowColorNoLibrary;
        break;
    case WorkerConnectFailed:
        text = "CONN_ERROR";
        break;
    case WorkerSendFailed:
        break;
    }
    GridSetCell(row, 5, text, 1, 0);
    GridSetRowColor(row, color);
    GridRefresh(GridCurrentWindow());
}

WorkerResult CheckLinkAndAddress(LinkLibrary& link, const ScaleConfig& scale, int row) {
    if (link.status != LinkLibrary::Loaded) {
        ShowRowOutcome(row, WorkerNoLibrary);
        return WorkerNoLibrary;
    }
    if (!ValidMasterAddress(scale.MasterAddress)) {
        // No register could carry this address: the scale counts as not reached, and nothing
        // is logged under an address that names no file and no statistics entry.
        link.Release();
        ShowRowOutcome(row, WorkerConnectFailed);
        return WorkerConnectFailed;
    }
    return WorkerOk;
}

int ConnectWithTries(LinkLibrary& link, const char* ip, int port, const char* logsPath) {
    int result = 0;
    for (int attempt = 0; attempt < kConnectTries; ++attempt) {
        result = link.ClientConnectEx2(ip, port, logsPath, kLinkTimeLimit);
        if (result > 0) break;
    }
    return result;
}

PayloadOutcome SendPayload(LinkLibrary& link, int& connection, const ScaleConfig& scale,
                           const char* data, int length, uint8_t rangeMode) {
    int reconnects = 0;
    for (;;) {
        int result = 0;
        for (int attempt = 0; attempt < kSendTries; ++attempt) {
            result = link.SendRegisterEx2(connection, data, length, scale.LogsPath, kLinkTimeLimit,
                                          rangeMode);
            if (result != 0 && result != -1) break;
        }
        if (result == 1) return PayloadOutcome::Accepted;
        if (result == 0 || result == -1) return PayloadOutcome::Refused;
        if (result != -3 && result != -4 && result != -5) return PayloadOutcome::PassedOver;
        if (reconnects == kReconnectsPerPayload) return PayloadOutcome::ReconnectFailed;
        ++reconnects;
        // The link is made again on TxPort. The lost connection is closed first: a long job
        // over a flaky link would otherwise leave one open socket behind per reconnection.
        link.ClientCloseEx2(connection, scale.LogsPath);
        connection =
            ConnectWithTries(link, TextOrEmpty(scale.IpAddress), scale.TxPort, scale.LogsPath);
        if (connection <= 0) return PayloadOutcome::ReconnectFailed;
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

int SendRegisters(LinkLibrary& link, int& connection, const ScaleConfig& scale,
                  const RegisterSlot* registers, int registerTotal, const int* indexAddress) {
    RaisedTimerResolution timer;
    LoopClock clock;
    if (LogEnabled()) {
        clock.frequency = platform::PerformanceFrequency();
        clock.start = platform::PerformanceCounter();
    }
    unsigned codePage = platform::AnsiCodePage();
    uint8_t rangeMode = RangeModeFor(scale, codePage);
    session.rangeMode.store(rangeMode);

    int row = *indexAddress;
    int sent = 0;
    int64_t progressSum = 0;
    int lastShownPercent = 0;
    char wire[kRegisterTextSize];
    for (int k = 0; k < registerTotal; ++k) {
        BuildWireRegister(registers[k], scale, codePage, wire);
        switch (SendPayload(link, connection, scale, wire, kRegisterTextSize, rangeMode)) {
        case PayloadOutcome::Accepted: {
            ++sent;
            progressSum += 100;
            if (LogEnabled()) {
                char message[kLogMessageSize];
                std::snprintf(message, sizeof message, kLogRegisterSentFormat, sent);
                LogStamped(scale, message);
            }
            platform::SleepMilliseconds(kPacingMilliseconds);
            int percent = static_cast<int>(progressSum / registerTotal);
            if (ProgressTextDue(percent, lastShownPercent, sent, registerTotal)) {
                lastShownPercent = percent;
                ShowProgressText(row, percent, sent, registerTotal);
            }
            break;
        }
        case PayloadOutcome::PassedOver:
            break;
        case PayloadOutcome::Refused:
            RecordStatistics(scale, clock, sent, SendFailed);
            return 0;
        case PayloadOutcome::ReconnectFailed:
            RecordStatistics(scale, clock, sent, ReconnectFailed);
            return 0;
        }
    }
    RecordStatistics(scale, clock, sent, Completed);
    return 1;
}

WorkerResult SendToScale(const ScaleConfig& scale, const RegisterSlot* registers, int registerTotal,
                         const int* indexAddress) {
    int row = *indexAddress;
    LinkLibrary link;
    WorkerResult start = CheckLinkAndAddress(link, scale, row);
    if (start != WorkerOk) return start;
    if (LogEnabled()) {
        AppendOpeningBanner(scale);
        LogStamped(scale, kLogNewProcess);
        LogStamped(scale, kLogConnecting);
    }
    char address[kAddressBufferSize];
    CopyScaleAddress(scale, address);
    int connection = ConnectWithTries(link, address, scale.RxPort, scale.LogsPath);
    if (connection <= 0) {
        if (LogEnabled()) {
            LogStamped(scale, kLogConnectFailed);
            AppendClosingBanner(scale);
            ScaleProgress& entry = session.progress[scale.MasterAddress];
            entry.status = ConnectFailed;
            entry.sent = 0;
            entry.averageSeconds = 0.0;
            entry.totalSeconds = 0.0;
            WriteStatistics(scale.MasterAddress);
        }
        link.Release();
        ShowRowOutcome(row, WorkerConnectFailed);
        return WorkerConnectFailed;
    }
    if (LogEnabled()) {
        char message[kLogMessageSize];
        std::snprintf(message, sizeof message, kLogConnectedFormat, registerTotal);
        LogStamped(scale, message);
    }
    ScaleConfig copy = scale;
    int completed = SendRegisters(link, connection, copy, registers, registerTotal, indexAddress);
    platform::SleepMilliseconds(kCloseDelayMilliseconds);
    LogStamped(scale, kLogClosingSocket);
    link.ClientCloseEx2(connection, scale.LogsPath);
    LogClosing(scale, registerTotal, completed == 1);
    link.Release();
    WorkerResult result = completed == 1 ? WorkerOk : WorkerSendFailed;
    ShowRowOutcome(row, result);
    return result;
}

unsigned long ScaleThread(void* indexAddress) {
    const int* index = static_cast<const int*>(indexAddress);
    const ScaleConfig& scale = session.scales[*index];
    WorkerResult result = SendToScale(scale, session.registers, session.registerTotal, index);
    if (result == WorkerNoLibrary)
        ReplaceWithNoLibrary();
    else if (result != WorkerOk)
        AppendFailedScale(scale.IpAddress);
    return 0;
}

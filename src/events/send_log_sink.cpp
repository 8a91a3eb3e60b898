/*
 * Writes a scale's section of the send log as its events arrive: Connecting opens it with a
 * banner, Connected, Accepted and Closing add lines, and ScaleFinished ends it and publishes the
 * statistics if a connection was at least tried. The sink holds no state: each event brings its
 * scale, and the closing figures come from the outcome record. The section reads correctly only if
 * a scale's events come in that order.
 */
#include "events/send_log_sink.h"

#include <cstdio>

#include "events/scale_outcome.h"
#include "log/send_log.h"

namespace {

void LogStamped(const ScaleConfig& scale, const char* message) {
    AppendLogLine(scale, message, 1);
}

// Maps a result onto the shorter list of the statistics. The unqualified names are ProgressStatus
// values; a result without its own case, such as Cancelled, becomes SendFailed.
ProgressStatus StatisticsStatus(ScaleResult result) {
    switch (result) {
    case ScaleResult::Ok:
        return Completed;
    case ScaleResult::ReconnectFailed:
        return ReconnectFailed;
    case ScaleResult::ConnectFailed:
        return ConnectFailed;
    default:
        return SendFailed;
    }
}

// The send loop's figures: time from its start to the moment it ended, and the mean per
// accepted register.
ScaleProgress LoopFigures(const ScaleOutcome& outcome) {
    // Counter ticks divided by ticks per second: 30000 ticks at a frequency of 10000 give 3.0 s,
    // and 6 accepted registers then a mean of 0.5 s. A frequency of 0 gives 0.0 instead of a
    // division by zero.
    double total = outcome.frequency > 0
                       ? static_cast<double>(outcome.loopEnd - outcome.loopStart) /
                             static_cast<double>(outcome.frequency)
                       : 0.0;
    int sent = outcome.accepted;
    return ScaleProgress{StatisticsStatus(outcome.result), sent, sent > 0 ? total / sent : 0.0,
                         total};
}

void LogFinished(const ScaleConfig& scale, const ScaleOutcome& outcome) {
    switch (outcome.result) {
    case ScaleResult::NoLibrary:
    case ScaleResult::InvalidAddress:
    case ScaleResult::NotStarted:
        return; // never connected: nothing was logged and nothing is
    case ScaleResult::ConnectFailed:
        LogStamped(scale, kLogConnectFailed);
        AppendClosingBanner(scale);
        PublishStatistics(scale.MasterAddress, ScaleProgress{ConnectFailed, 0, 0.0, 0.0});
        return;
    default:
        break;
    }
    // Ok includes registers passed over: with 8 of 10 accepted and 2 skipped, the log still says
    // finished, with 8 as the sent figure.
    bool completed = outcome.result == ScaleResult::Ok;
    ScaleProgress figures = LoopFigures(outcome);
    LogStamped(scale, completed ? kLogFinished : kLogAborted);
    char line[kLogMessageSize];
    FormatStatisticsLine(line, sizeof line, figures.sent, outcome.total, figures.averageSeconds,
                         figures.totalSeconds);
    LogStamped(scale, line);
    LogStamped(scale, completed ? kLogResultOk : kLogResultError);
    AppendClosingBanner(scale);
    PublishStatistics(scale.MasterAddress, figures);
}

} // namespace

void SendLogSink::OnEvent(const JobEvent& event) {
    // Events that carry no scale end here, so the reference below is never bound to null.
    if (!SendLogEnabled() || !event.scale) return;
    const ScaleConfig& scale = *event.scale;
    char message[kLogMessageSize];
    switch (event.kind) {
    case JobEventKind::Connecting:
        AppendOpeningBanner(scale);
        LogStamped(scale, kLogNewProcess);
        LogStamped(scale, kLogConnecting);
        break;
    case JobEventKind::Connected:
        std::snprintf(message, sizeof message, kLogConnectedFormat, static_cast<int>(event.total));
        LogStamped(scale, message);
        break;
    case JobEventKind::Accepted:
        std::snprintf(message, sizeof message, kLogRegisterSentFormat,
                      static_cast<int>(event.done));
        LogStamped(scale, message);
        break;
    case JobEventKind::Closing:
        LogStamped(scale, kLogClosingSocket);
        break;
    case JobEventKind::ScaleFinished:
        if (event.outcome) LogFinished(scale, *event.outcome);
        break;
    default:
        break;
    }
}

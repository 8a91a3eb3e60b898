/*
 * Turns job events into calls on the progress window and its grid, with no state beyond what the
 * constructor was given. JobStarted starts the window, the events of a scale write columns 4 and 5
 * of the row numbered by scaleIndex, and JobFinished ends it. Row writes are dropped while no
 * progress window is active.
 */
#include "events/progress_sink.h"

#include "grid/grid.h"
#include "link/send_worker.h"
#include "progress/progress_window.h"

namespace {

// Column 4 of the scale's row: "%d %% (%d / %d)".
void ShowProgressText(int row, int percent, int64_t sent, int64_t total) {
    char text[kProgressTextSize];
    FormatProgressText(text, sizeof text, percent, static_cast<int>(sent), static_cast<int>(total));
    if (!ProgressWindowActive()) return;
    // Format 1 is DT_CENTER, the same as a blank cell has.
    GridSetCell(row, 4, text, 1, 0);
    GridRefresh(GridCurrentWindow());
}

// Column 5 of the scale's row ("OK", "CONN_ERROR", "SEND_ERROR", "No Wirex.dll") and its
// colour.
void ShowRowOutcome(int row, ScaleResult result) {
    if (!ProgressWindowActive()) return;
    // The error text and colour are the starting values, so ReconnectFailed, SendFailed,
    // NotStarted and Cancelled all show SEND_ERROR in red.
    const char* text = "SEND_ERROR";
    uint32_t color = kRowColorError;
    switch (result) {
    case ScaleResult::Ok:
        text = "OK";
        color = kRowColorDone;
        break;
    case ScaleResult::NoLibrary:
        text = "No Wirex.dll";
        color = kRowColorNoLibrary;
        break;
    case ScaleResult::ConnectFailed:
    case ScaleResult::InvalidAddress:
        text = "CONN_ERROR";
        break;
    default:
        break;
    }
    // Text goes before colour because GridSetRowColor repaints at once.
    GridSetCell(row, 5, text, 1, 0);
    GridSetRowColor(row, color);
    GridRefresh(GridCurrentWindow());
}

} // namespace

void ProgressWindowSink::OnEvent(const JobEvent& event) {
    switch (event.kind) {
    case JobEventKind::JobStarted:
        ProgressWindowStart(showWindow_, scales_, scaleCount_, static_cast<int32_t>(event.total));
        break;
    case JobEventKind::TableReady:
        ProgressWindowRefresh();
        break;
    case JobEventKind::Progress:
        ShowProgressText(event.scaleIndex, event.percent, event.done, event.total);
        break;
    case JobEventKind::ScaleFinished:
        if (event.outcome) ShowRowOutcome(event.scaleIndex, event.outcome->result);
        break;
    case JobEventKind::JobFinished:
        ProgressWindowEnd(closeTime_);
        break;
    default:
        break;
    }
}

// What the host shows of a running send job: one row per scale, filled from the library's
// events, and the texts drawn from it. Plain data and plain functions, so that the drawing is
// tested without a terminal; the locking and the repainting are the job watch's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrolan.h"

namespace cli {

struct ScaleRow {
    int32_t masterAddress = 0;
    std::string address;  // the scale's IpAddress, as the host gave it
    int32_t lastKind = 0; // the last KESTROLAN_EVENT_* of this scale; 0 before any
    int64_t done = 0;     // registers or chunks accepted so far
    int64_t total = 0;    // what the scale is to receive (known from CONNECTED on)
    int32_t retries = 0;
    int32_t reconnections = 0;
    int32_t passedOver = 0;
    int32_t outcome = -1;   // KESTROLAN_OUTCOME_* once the scale finished, else -1
    int32_t lastTenth = -1; // the last tenth of `total` that a plain line was written for
};

struct ProgressTable {
    std::vector<ScaleRow> scales; // by the events' scaleIndex
    bool started = false;
    bool finished = false;
    bool cancelled = false; // the job finished because it was asked to stop
    bool stopping = false;  // Ctrl-C was pressed and the job was asked to stop

    // Takes one event into the table. Returns the line that a log of the job would hold for it
    // (no line end), or "" when the event is not worth a line of its own: progress is written
    // at every tenth of a scale's total.
    std::string Apply(const KestrolanEvent& event);

    int64_t Done() const;
    int64_t Total() const;
};

// The report's word for an outcome ("ok", "connect_failed", ...).
const char* OutcomeName(int32_t outcome);

// One scale as one line of at most `width` characters:
//   " 01 127.0.0.11       [########------------]   400/1000  40%  sending"
std::string ScaleLine(const ScaleRow& row, int width);
// The whole job as one line of at most `width` characters: scales by state, done of total,
// the seconds since the start.
std::string SummaryLine(const ProgressTable& table, double seconds, int width);
// The lines of one picture of the display: the summary, then one line per scale when
// `height` leaves room for them (else the summary alone).
std::vector<std::string> DisplayLines(const ProgressTable& table, double seconds, int width,
                                      int height);

} // namespace cli

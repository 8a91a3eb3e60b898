#include "progress_table.h"

#include <cstdio>

namespace cli {
namespace {

// snprintf into a std::string; the line is cut at `width` characters.
template <typename... Arguments>
std::string Format(int width, const char* format, Arguments... arguments) {
    char line[512];
    std::snprintf(line, sizeof line, format, arguments...);
    std::string text(line);
    if (width > 0 && text.size() > static_cast<size_t>(width)) text.resize(width);
    return text;
}

int Percent(int64_t done, int64_t total) {
    return total > 0 ? static_cast<int>(100 * done / total) : 0;
}

// The state word of a scale's row.
std::string StateText(const ScaleRow& row) {
    if (row.outcome >= 0) return OutcomeName(row.outcome);
    switch (row.lastKind) {
    case 0:
        return "waiting";
    case KESTROLAN_EVENT_CONNECTING:
        return "connecting";
    case KESTROLAN_EVENT_CONNECTED:
        return "connected";
    case KESTROLAN_EVENT_RECONNECT:
        return "reconnecting";
    default:
        return "sending";
    }
}

// What went wrong on the way, if anything: " (2 retries, 1 reconnection)".
std::string Troubles(const ScaleRow& row) {
    std::string text;
    auto add = [&text](int32_t n, const char* one, const char* many) {
        if (n == 0) return;
        text += text.empty() ? " (" : ", ";
        text += std::to_string(n) + " " + (n == 1 ? one : many);
    };
    add(row.retries, "retry", "retries");
    add(row.reconnections, "reconnection", "reconnections");
    add(row.passedOver, "passed over", "passed over");
    return text.empty() ? text : text + ")";
}

} // namespace

const char* OutcomeName(int32_t outcome) {
    static const char* const kNames[] = {"ok",          "connect_failed", "reconnect_failed",
                                         "send_failed", "no_library",     "invalid_address",
                                         "not_started", "cancelled"};
    if (outcome < 0 || outcome >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0]))
        return "unknown";
    return kNames[outcome];
}

std::string ProgressTable::Apply(const KestrolanEvent& e) {
    if (e.kind == KESTROLAN_EVENT_JOB_STARTED) {
        started = true;
        return "job started";
    }
    if (e.kind == KESTROLAN_EVENT_JOB_FINISHED) {
        finished = true;
        cancelled = e.code != 0;
        return Format(0, "job finished%s: %lld of %lld accepted", cancelled ? " (cancelled)" : "",
                      static_cast<long long>(Done()), static_cast<long long>(Total()));
    }
    // Scale indexes are bounded by the job's scale count, which is an int32.
    if (e.scaleIndex < 0) return "";
    if (static_cast<size_t>(e.scaleIndex) >= scales.size()) scales.resize(e.scaleIndex + 1);
    ScaleRow& row = scales[e.scaleIndex];
    row.masterAddress = e.masterAddress;
    if (row.address.empty() && e.ipAddress) row.address = e.ipAddress;
    row.lastKind = e.kind;
    if (e.total > 0) row.total = e.total;
    if (e.done > row.done) row.done = e.done;
    const std::string scale =
        Format(0, "scale %02d %s", static_cast<int>(row.masterAddress), row.address.c_str());
    const long long done = row.done, total = row.total;
    switch (e.kind) {
    case KESTROLAN_EVENT_CONNECTING:
        return scale + ": connecting";
    case KESTROLAN_EVENT_CONNECTED:
        return scale + Format(0, ": connected, %lld to send", total);
    case KESTROLAN_EVENT_PROGRESS: {
        const int tenth = total > 0 ? static_cast<int>(10 * done / total) : 0;
        if (tenth == row.lastTenth) return "";
        row.lastTenth = tenth;
        return scale + Format(0, ": %lld of %lld (%d%%)", done, total, Percent(done, total));
    }
    case KESTROLAN_EVENT_RETRY:
        ++row.retries;
        return scale + Format(0, ": retry after answer %d", static_cast<int>(e.code));
    case KESTROLAN_EVENT_RECONNECT:
        ++row.reconnections;
        return scale + Format(0, ": link lost (%d), reconnecting", static_cast<int>(e.code));
    case KESTROLAN_EVENT_PASSED_OVER:
        ++row.passedOver;
        return scale + Format(0, ": passed over after answer %d", static_cast<int>(e.code));
    case KESTROLAN_EVENT_SCALE_FINISHED:
        row.outcome = e.code;
        return scale + Format(0, ": %s, %lld of %lld", OutcomeName(e.code), done, total) +
               Troubles(row);
    default:
        return "";
    }
}

int64_t ProgressTable::Done() const {
    int64_t sum = 0;
    for (const ScaleRow& row : scales)
        sum += row.done;
    return sum;
}

int64_t ProgressTable::Total() const {
    int64_t sum = 0;
    for (const ScaleRow& row : scales)
        sum += row.total;
    return sum;
}

std::string ScaleLine(const ScaleRow& row, int width) {
    constexpr int kBar = 20;
    const int filled = row.total > 0 ? static_cast<int>(kBar * row.done / row.total) : 0;
    std::string bar = std::string(filled, '#') + std::string(kBar - filled, '-');
    return Format(width, " %02d %-15s [%s] %6lld/%-6lld %3d%%  %s%s",
                  static_cast<int>(row.masterAddress), row.address.c_str(), bar.c_str(),
                  static_cast<long long>(row.done), static_cast<long long>(row.total),
                  Percent(row.done, row.total), StateText(row).c_str(), Troubles(row).c_str());
}

std::string SummaryLine(const ProgressTable& table, double seconds, int width) {
    int waiting = 0, connecting = 0, sending = 0, ok = 0, failed = 0;
    for (const ScaleRow& row : table.scales) {
        if (row.outcome == KESTROLAN_OUTCOME_OK)
            ++ok;
        else if (row.outcome >= 0)
            ++failed;
        else if (row.lastKind == 0)
            ++waiting;
        else if (row.lastKind == KESTROLAN_EVENT_CONNECTING)
            ++connecting;
        else
            ++sending;
    }
    std::string states;
    auto add = [&states](int n, const char* what) {
        if (n > 0) states += ", " + std::to_string(n) + " " + what;
    };
    add(waiting, "waiting");
    add(connecting, "connecting");
    add(sending, "sending");
    add(ok, "ok");
    add(failed, "failed");
    const char* phase = table.finished   ? (table.cancelled ? "cancelled" : "finished")
                        : table.stopping ? "stopping"
                        : table.started  ? "sending"
                                         : "starting";
    const size_t count = table.scales.size();
    return Format(width, "kestrolan: %s, %zu scale%s%s  %lld/%lld %d%%  %.1f s", phase, count,
                  count == 1 ? "" : "s", states.c_str(), static_cast<long long>(table.Done()),
                  static_cast<long long>(table.Total()), Percent(table.Done(), table.Total()),
                  seconds);
}

std::vector<std::string> DisplayLines(const ProgressTable& table, double seconds, int width,
                                      int height) {
    std::vector<std::string> lines{SummaryLine(table, seconds, width)};
    // One line stays free for the cursor, so that the picture never scrolls itself away.
    if (static_cast<int>(table.scales.size()) + 2 > height) return lines;
    for (const ScaleRow& row : table.scales)
        lines.push_back(ScaleLine(row, width));
    return lines;
}

} // namespace cli

#include "scale_board.h"

#include <cstdio>

#include "platform/utc_time.h"

namespace serve {

namespace {

const char* const kOutcomeNames[] = {"ok",          "connect_failed", "reconnect_failed",
                                     "send_failed", "no_library",     "invalid_address",
                                     "not_started", "cancelled"};

int64_t Number(const nlohmann::json& object, const char* key, int64_t otherwise) {
    if (!object.is_object()) return otherwise;
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : otherwise;
}

std::string Text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

} // namespace

const char* OutcomeName(int32_t code) {
    return code >= 0 && code < 8 ? kOutcomeNames[code] : "unknown";
}

int64_t UtcSecondsOfText(const std::string& text) {
    int year, month, day, hour, minute, second;
    char t = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &year, &month, &day, &t, &hour,
                    &minute, &second) != 7 ||
        t != 'T' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return 0;
    return platform::UtcSecondsOf(year, month, day, hour, minute, second);
}

nlohmann::json UtcText(int64_t seconds) {
    if (seconds <= 0) return nullptr;
    char text[32];
    platform::FormatUtcSeconds(seconds, text);
    return text;
}

ScaleState* ScaleBoard::Find(const std::string& address, int32_t rxPort, int32_t txPort) {
    for (ScaleState& scale : scales_)
        if (scale.address == address && scale.rxPort == rxPort && scale.txPort == txPort)
            return &scale;
    return nullptr;
}

void ScaleBoard::SetScales(const std::vector<ScaleConfig>& configs) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ScaleState> next;
    for (size_t i = 0; i < configs.size(); ++i) {
        const ScaleConfig& config = configs[i];
        const std::string address = config.IpAddress ? config.IpAddress : "";
        ScaleState* known = Find(address, config.RxPort, config.TxPort);
        ScaleState scale = known ? *known : ScaleState();
        scale.index = static_cast<int32_t>(i);
        scale.masterAddress = config.MasterAddress;
        scale.address = address;
        scale.rxPort = config.RxPort;
        scale.txPort = config.TxPort;
        next.push_back(scale);
    }
    scales_.swap(next);
}

void ScaleBoard::ApplyPlan(const nlohmann::json& plan) {
    std::lock_guard<std::mutex> lock(mutex_);
    const nlohmann::json* list = plan.is_object() && plan.contains("scales") &&
                                         plan["scales"].is_array() && !plan["scales"].empty()
                                     ? &plan["scales"]
                                     : nullptr;
    for (size_t i = 0; i < scales_.size(); ++i)
        scales_[i].itemsBehind = list && i < list->size() ? Number((*list)[i], "to_send", -1) : -1;
}

void ScaleBoard::SetLedgerSize(size_t index, int64_t entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < scales_.size()) scales_[index].ledgerSize = entries;
}

void ScaleBoard::JobStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ScaleState& scale : scales_) {
        scale.state = "waiting";
        scale.done = scale.total = 0;
        scale.retries = scale.reconnections = scale.passedOver = 0;
    }
}

void ScaleBoard::ApplyEvent(const KestrolanEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event.scaleIndex < 0 || static_cast<size_t>(event.scaleIndex) >= scales_.size()) return;
    ScaleState& scale = scales_[static_cast<size_t>(event.scaleIndex)];
    switch (event.kind) {
    case KESTROLAN_EVENT_CONNECTING:
        scale.state = "connecting";
        break;
    case KESTROLAN_EVENT_CONNECTED:
        scale.state = "connected";
        scale.total = event.total;
        break;
    case KESTROLAN_EVENT_PROGRESS:
        scale.state = "sending";
        scale.done = event.done;
        scale.total = event.total;
        break;
    case KESTROLAN_EVENT_RETRY:
        ++scale.retries;
        break;
    case KESTROLAN_EVENT_RECONNECT:
        scale.state = "reconnecting";
        ++scale.reconnections;
        break;
    case KESTROLAN_EVENT_PASSED_OVER:
        ++scale.passedOver;
        break;
    case KESTROLAN_EVENT_SCALE_FINISHED:
        scale.state = OutcomeName(event.code);
        scale.done = event.done;
        break;
    default:
        break;
    }
}

void ScaleBoard::ApplyReport(const nlohmann::json& report) {
    if (!report.is_object() || !report.contains("scales") || !report["scales"].is_array()) return;
    const int64_t end = UtcSecondsOfText(Text(report, "end"));
    std::lock_guard<std::mutex> lock(mutex_);
    for (const nlohmann::json& entry : report["scales"]) {
        ScaleState* scale =
            Find(Text(entry, "address"), static_cast<int32_t>(Number(entry, "rx_port", -1)),
                 static_cast<int32_t>(Number(entry, "tx_port", -1)));
        if (!scale) continue;
        scale->lastOutcome = Text(entry, "outcome");
        scale->state = scale->lastOutcome;
        if (entry.contains("last_code") && entry["last_code"].is_number_integer()) {
            scale->lastCode = entry["last_code"].get<int32_t>();
            scale->hasLastCode = true;
        }
        if (entry.contains("accepted")) scale->done = Number(entry, "accepted", scale->done);
        if (entry.contains("total")) scale->total = Number(entry, "total", scale->total);
        if (scale->lastOutcome == "ok" && end > 0) scale->lastSuccess = end;
    }
}

void ScaleBoard::JobFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ScaleState& scale : scales_)
        if (scale.state == "waiting")
            scale.state = scale.lastOutcome.empty() ? "idle" : scale.lastOutcome;
}

std::vector<ScaleState> ScaleBoard::Scales() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scales_;
}

nlohmann::json ToJson(const ScaleState& scale) {
    auto known = [](int64_t value) { return value < 0 ? nlohmann::json() : nlohmann::json(value); };
    return {{"index", scale.index},
            {"master_address", scale.masterAddress},
            {"address", scale.address},
            {"tx_port", scale.txPort},
            {"rx_port", scale.rxPort},
            {"state", scale.state},
            {"last_outcome",
             scale.lastOutcome.empty() ? nlohmann::json() : nlohmann::json(scale.lastOutcome)},
            {"last_code", scale.hasLastCode ? nlohmann::json(scale.lastCode) : nlohmann::json()},
            {"last_success", UtcText(scale.lastSuccess)},
            {"items_behind", known(scale.itemsBehind)},
            {"ledger_size", known(scale.ledgerSize)},
            {"done", scale.done},
            {"total", scale.total},
            {"retries", scale.retries},
            {"reconnections", scale.reconnections},
            {"passed_over", scale.passedOver}};
}

nlohmann::json ScaleBoard::ToJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const ScaleState& scale : Scales())
        list.push_back(serve::ToJson(scale));
    return list;
}

nlohmann::json ScaleBoard::Persisted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    for (const ScaleState& scale : scales_) {
        if (scale.lastOutcome.empty()) continue;
        list.push_back({{"address", scale.address},
                        {"rx_port", scale.rxPort},
                        {"tx_port", scale.txPort},
                        {"last_outcome", scale.lastOutcome},
                        {"last_code", scale.lastCode},
                        {"last_success", scale.lastSuccess}});
    }
    return list;
}

void ScaleBoard::Restore(const nlohmann::json& persisted) {
    if (!persisted.is_array()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const nlohmann::json& entry : persisted) {
        ScaleState* scale =
            Find(Text(entry, "address"), static_cast<int32_t>(Number(entry, "rx_port", -1)),
                 static_cast<int32_t>(Number(entry, "tx_port", -1)));
        if (!scale) continue;
        scale->lastOutcome = Text(entry, "last_outcome");
        scale->state = scale->lastOutcome.empty() ? "idle" : scale->lastOutcome;
        scale->lastCode = static_cast<int32_t>(Number(entry, "last_code", 0));
        scale->hasLastCode = true;
        scale->lastSuccess = Number(entry, "last_success", 0);
    }
}

} // namespace serve

/*
 * Keeps one record per scale in INI order and folds four sources into it under one mutex: the
 * configuration, the sync plan, the running job's events and the job's report. Plan entries and
 * events find their scale by position, while reports and restored state find it by address and
 * ports. A job goes through JobStarted, ApplyEvent, ApplyReport and JobFinished in that order; the
 * events give live estimates and a provisional verdict, which the report then completes. The free
 * functions turn records and report entries into verdicts, plain-word reasons and JSON.
 */
#include "scale_board.h"

#include <cstdio>

#include "platform/utc_time.h"

namespace serve {

namespace {

// Indexed by outcome code, so the order is tied to the KESTROLAN_OUTCOME_* values, and the bound
// of 8 in OutcomeName must grow with the list.
const char* const kOutcomeNames[] = {"ok",          "connect_failed", "reconnect_failed",
                                     "send_failed", "no_library",     "invalid_address",
                                     "not_started", "cancelled"};

// A missing key, a non-object or a value of another type, such as "3" or 3.0, yields the fallback
// instead of an exception, so callers can read partial JSON without checking it first.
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

constexpr size_t kLackingShown = 10;

// What a connect's answer (ClientConnectEx2) means.
std::string ConnectReason(int32_t code) {
    switch (code) {
    case 0:
        return "no answer";
    case -1:
        return "refused the connection (nothing listens on its port)";
    case -2:
        return "its address or port is not valid";
    case -3:
        return "cannot be reached";
    case -5:
        return "the network is not available";
    default:
        return "could not connect (code " + std::to_string(code) + ")";
    }
}

// What the last answer of a scale that lost its link means: a send's (the link broke) or, for 0
// and -1, the reconnection's.
std::string LinkLostReason(int32_t code) {
    switch (code) {
    case 0:
        return "no answer to the reconnection";
    case -1:
        return "the reconnection was refused";
    case -3:
        return "the link was reset";
    case -4:
        return "the scale closed the link";
    case -5:
        return "no answer within the time limit";
    default:
        return "code " + std::to_string(code);
    }
}

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

} // namespace

std::string ScaleVerdict(const nlohmann::json& entry) {
    const std::string outcome = Text(entry, "outcome");
    if (outcome == "ok" && Number(entry, "passed_over", 0) > 0) return "passed_over";
    return outcome;
}

// With last_code 5 and nothing accepted or passed over the result is false; the same 5 after 12
// accepted registers is true, and -1 is true either way. The contains test must come first because
// operator[] on a const object requires the key to exist.
bool LastCodeIsAnswer(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("last_code") ||
        !entry["last_code"].is_number_integer())
        return false;
    // A failed connect answers 0 or less; once registers went out, the last is a send's answer.
    return entry["last_code"].get<int64_t>() <= 0 ||
           Number(entry, "accepted", 0) + Number(entry, "passed_over", 0) > 0;
}

// Builds the list of lacking codes first and uses it only in the passed_over sentence: two
// rejected registers with two items behind read "rejected 2 registers; lacks 2 items: 000012,
// 000013".
std::string ReasonText(const ScaleState& scale) {
    const std::string& outcome = scale.lastOutcome;
    std::string lacks;
    for (size_t i = 0; i < scale.lacking.size(); ++i)
        lacks += (i ? ", " : ": ") + scale.lacking[i];
    // The list holds at most kLackingShown codes while itemsBehind is the full number, so 12
    // behind with 10 listed ends in "...".
    if (!scale.lacking.empty() && scale.itemsBehind > static_cast<int64_t>(scale.lacking.size()))
        lacks += "...";
    if (outcome == "ok" || outcome.empty()) return "";
    if (outcome == "connect_failed")
        return scale.hasLastCode ? ConnectReason(scale.lastCode) : "could not connect";
    if (outcome == "reconnect_failed")
        return "lost the link and could not make it again" +
               (scale.hasLastCode ? " (" + LinkLostReason(scale.lastCode) + ")" : std::string());
    if (outcome == "send_failed")
        return "answered a register with " +
               std::string(scale.lastCode == -1 ? "\"retry\"" : "garbage") + " at every try";
    if (outcome == "passed_over")
        return "rejected " + std::to_string(scale.passedOver) +
               (scale.passedOver == 1 ? " register" : " registers") +
               (scale.itemsBehind > 0 ? "; lacks " + std::to_string(scale.itemsBehind) +
                                            (scale.itemsBehind == 1 ? " item" : " items") + lacks
                                      : "");
    if (outcome == "ledger_unusable" || outcome == "ledger_not_saved")
        return (outcome == "ledger_unusable" ? "its ledger cannot be used"
                                             : "its ledger could not be saved") +
               (scale.ledgerProblem.empty() ? "" : ": " + scale.ledgerProblem);
    if (outcome == "no_library") return "the communication library is missing";
    if (outcome == "invalid_address") return "its MasterAddress is not valid";
    if (outcome == "cancelled") return "the job was cancelled";
    if (outcome == "not_started") return "the job did not start it";
    return outcome;
}

const char* OutcomeName(int32_t code) {
    return code >= 0 && code < 8 ? kOutcomeNames[code] : "unknown";
}

// All seven conversions must succeed, the separator included. Reading stops after the seconds, so
// a time of 10:20:30.250 counts as 10:20:30. Second 60 is let through for leap seconds.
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

// The caller must hold mutex_. The pointer leads into scales_ and is good only until that vector
// changes; if two scales share address and ports, the first is returned.
ScaleState* ScaleBoard::Find(const std::string& address, int32_t rxPort, int32_t txPort) {
    for (ScaleState& scale : scales_)
        if (scale.address == address && scale.rxPort == rxPort && scale.txPort == txPort)
            return &scale;
    return nullptr;
}

void ScaleBoard::SetScales(const std::vector<ScaleConfig>& configs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Built aside because Find still searches the old scales_ while the new list grows; the swap
    // then replaces it in one step, and scales no longer configured drop out with the old list.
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
    for (size_t i = 0; i < scales_.size(); ++i) {
        ScaleState& scale = scales_[i];
        // A scale beyond the plan's list, or any scale when there is no list, gets a null entry,
        // from which Number returns -1 (unknown) and Text returns "".
        const nlohmann::json entry = list && i < list->size() ? (*list)[i] : nlohmann::json();
        // A ledger that cannot be used says nothing of what the scale holds. The last job's
        // message stays while its verdict is the ledger's.
        const std::string unusable = Text(entry, "ledger_unusable");
        // After a job that ended "ledger_not_saved", a plan with no ledger_unusable leaves the
        // message alone; after a verdict without the ledger_ prefix, such as "ok", it clears it. A
        // new ledger_unusable text replaces the message in both cases.
        if (!unusable.empty() || scale.lastOutcome.compare(0, 7, "ledger_") != 0)
            scale.ledgerProblem = unusable;
        scale.itemsBehind = unusable.empty() ? Number(entry, "to_send", -1) : -1;
        scale.stale = Number(entry, "stale", -1);
        scale.lacking.clear();
        if (entry.contains("send") && entry["send"].is_array())
            for (const nlohmann::json& item : entry["send"]) {
                if (scale.lacking.size() == kLackingShown) break;
                scale.lacking.push_back(Trimmed(Text(item, "item_code")));
            }
    }
}

void ScaleBoard::SetLedgerSize(size_t index, int64_t entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < scales_.size()) scales_[index].ledgerSize = entries;
}

void ScaleBoard::JobStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ScaleState& scale : scales_) {
        scale.state = "waiting";
        // Frozen here because ApplyEvent overwrites itemsBehind as the job advances, and each
        // estimate must start from the same figure; -1 stays -1 and switches the estimates off.
        // lastOutcome is left alone so that JobFinished can show it again for a scale the job
        // never reached.
        scale.plannedAtStart = scale.itemsBehind;
        scale.done = scale.total = 0;
        scale.retries = scale.reconnections = scale.passedOver = 0;
    }
}

void ScaleBoard::ApplyEvent(const KestrolanEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Events carry the scale's position, so the order of scales_ has to match the job's own
    // numbering; a position outside the list is dropped.
    if (event.scaleIndex < 0 || static_cast<size_t>(event.scaleIndex) >= scales_.size()) return;
    ScaleState& scale = scales_[static_cast<size_t>(event.scaleIndex)];
    scale.lastActivity = platform::UtcSecondsNow();
    switch (event.kind) {
    case KESTROLAN_EVENT_CONNECTING:
        scale.state = "connecting";
        break;
    case KESTROLAN_EVENT_CONNECTED:
        scale.state = "connected";
        scale.total = event.total;
        break;
    // The estimate rounds up, so that planned items reach 0 only when no registers are left: 5
    // planned items with 7 of 12 registers done give (5 * 5 + 11) / 12 = 3, with 11 done (5 * 1 +
    // 11) / 12 = 1, and with 12 done 11 / 12 = 0.
    case KESTROLAN_EVENT_PROGRESS:
        scale.state = "sending";
        scale.done = event.done;
        scale.total = event.total;
        // What the job still has to send it: the plan's items in the share of registers left.
        if (scale.plannedAtStart >= 0 && event.total > 0)
            scale.itemsBehind =
                (scale.plannedAtStart * (event.total - event.done) + event.total - 1) / event.total;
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
        // Its verdict at once; the report at the job's end brings the code and the times.
        scale.state = event.code == KESTROLAN_OUTCOME_OK && scale.passedOver > 0
                          ? "passed_over"
                          : OutcomeName(event.code);
        scale.lastOutcome = scale.state;
        // A code still stored here belongs to an earlier job; until ApplyReport brings the new
        // one, ReasonText says only "could not connect" for a failed connect.
        scale.hasLastCode = false;
        scale.done = event.done;
        scale.lacking.clear(); // the plan after the job names what it still lacks
        // A scale that never connected still has the total of 0 from JobStarted, so its
        // itemsBehind stays as planned instead of being divided by zero.
        if (scale.plannedAtStart >= 0 && scale.total > 0)
            scale.itemsBehind =
                (scale.plannedAtStart * (scale.total - event.done) + scale.total - 1) / scale.total;
        break;
    default:
        break;
    }
}

void ScaleBoard::ApplyReport(const nlohmann::json& report) {
    if (!report.is_object() || !report.contains("scales") || !report["scales"].is_array()) return;
    // 0 when the report has no readable end; lastSuccess is then kept, and a failingSince not yet
    // set stays 0 until a later report supplies a time.
    const int64_t end = UtcSecondsOfText(Text(report, "end"));
    std::lock_guard<std::mutex> lock(mutex_);
    for (const nlohmann::json& entry : report["scales"]) {
        // Matched by address and ports, not by place, so a report still lands right if the INI was
        // reordered; entries for scales no longer on the board are skipped.
        ScaleState* scale =
            Find(Text(entry, "address"), static_cast<int32_t>(Number(entry, "rx_port", -1)),
                 static_cast<int32_t>(Number(entry, "tx_port", -1)));
        if (!scale) continue;
        scale->lastOutcome = ScaleVerdict(entry);
        scale->state = scale->lastOutcome;
        scale->hasLastCode = LastCodeIsAnswer(entry);
        scale->lastCode = scale->hasLastCode ? entry["last_code"].get<int32_t>() : 0;
        if (entry.contains("accepted")) scale->done = Number(entry, "accepted", scale->done);
        if (entry.contains("total")) scale->total = Number(entry, "total", scale->total);
        scale->passedOver = static_cast<int32_t>(Number(entry, "passed_over", scale->passedOver));
        scale->retries = static_cast<int32_t>(Number(entry, "retries", scale->retries));
        scale->reconnections =
            static_cast<int32_t>(Number(entry, "reconnections", scale->reconnections));
        const std::string ledger = Text(entry, "ledger_unusable") + Text(entry, "ledger_not_saved");
        // Set only when there is a message; clearing an old one is left to ApplyPlan.
        if (!ledger.empty()) scale->ledgerProblem = ledger;
        // failingSince marks the start of an unbroken run of failures: failures ending at 1000 and
        // 2000 leave it at 1000, a cancelled job changes nothing, and an "ok" resets it to 0.
        // Verdicts such as "passed_over" and "not_started" count as failures here.
        if (scale->lastOutcome == "ok") {
            if (end > 0) scale->lastSuccess = end;
            scale->failingSince = 0;
        } else if (scale->lastOutcome != "cancelled" && scale->failingSince == 0) {
            scale->failingSince = end;
        }
    }
}

// Touches only scales that neither an event nor the report moved out of "waiting", so it belongs
// after ApplyReport; such a scale returns to the verdict of an earlier job, or to "idle" if it has
// none.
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
            {"passed_over", scale.passedOver},
            {"reason", ReasonText(scale)},
            {"job_items", known(scale.plannedAtStart)},
            {"failing_since", UtcText(scale.failingSince)},
            {"last_activity", UtcText(scale.lastActivity)},
            {"lacking", scale.lacking},
            {"stale", known(scale.stale)},
            {"ledger_problem",
             scale.ledgerProblem.empty() ? nlohmann::json() : nlohmann::json(scale.ledgerProblem)}};
}

nlohmann::json ScaleBoard::ToJson() const {
    nlohmann::json list = nlohmann::json::array();
    // Works on the copy from Scales(), which takes mutex_ itself; it must not be locked here as
    // well, since std::mutex is not recursive. The serve:: prefix is needed because the member
    // ToJson hides the free function.
    for (const ScaleState& scale : Scales())
        list.push_back(serve::ToJson(scale));
    return list;
}

nlohmann::json ScaleBoard::Persisted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    for (const ScaleState& scale : scales_) {
        // A scale without a verdict has nothing to restore. Plan and ledger figures are not saved
        // either; ApplyPlan and SetLedgerSize supply them again.
        if (scale.lastOutcome.empty()) continue;
        list.push_back({{"address", scale.address},
                        {"rx_port", scale.rxPort},
                        {"tx_port", scale.txPort},
                        {"last_outcome", scale.lastOutcome},
                        {"last_code", scale.lastCode},
                        {"has_last_code", scale.hasLastCode},
                        {"passed_over", scale.passedOver},
                        {"failing_since", scale.failingSince},
                        {"last_success", scale.lastSuccess}});
    }
    return list;
}

// Call after SetScales: entries are matched against scales already on the board and the rest are
// dropped. passedOver is restored with the verdict because ReasonText puts the number in its
// sentence.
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
        scale->hasLastCode = entry.contains("has_last_code") && entry["has_last_code"] == true;
        scale->passedOver = static_cast<int32_t>(Number(entry, "passed_over", 0));
        scale->failingSince = Number(entry, "failing_since", 0);
        scale->lastSuccess = Number(entry, "last_success", 0);
    }
}

} // namespace serve

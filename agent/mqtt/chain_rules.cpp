/*
 * Checks and converts what passes between the shops, head office and the broker: topics,
 * addresses, items payloads, statuses and summaries. The functions keep no state between calls and
 * touch no connection or file, so their results depend on their arguments alone. An items list
 * goes out through MakeItemsPayload, which hashes the file's bytes and writes them as JSON text,
 * and comes back through ParseItemsPayload, which turns the text into bytes again before it
 * compares the hash. The parsers return false with their result argument unset, and JSON of an
 * unexpected shape mostly becomes a refusal, a null or a default.
 */
#include "chain_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "sha256.h"

namespace chain {

bool ValidShopId(const std::string& shop) {
    if (shop.empty() || shop.size() > 64 || shop == "hq") return false; // hq: head office's user
    // The cast matters: std::isalnum is undefined for a negative char, which a byte above 0x7F can
    // be.
    for (char c : shop)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

std::string ShopTopic(const std::string& shop, const std::string& leaf) {
    return std::string(kTopicRoot) + shop + "/" + leaf;
}

bool SplitShopTopic(const std::string& topic, std::string* shop, std::string* leaf) {
    const std::string root = kTopicRoot;
    // A topic shorter than the root compares unequal, so it needs no length check of its own.
    if (topic.compare(0, root.size(), root) != 0) return false;
    const size_t slash = topic.find('/', root.size());
    // Both parts must hold something: no slash after the shop, an empty shop ("//") and an empty
    // leaf (a slash at the end) are refused. Only the first slash splits, so a leaf may have
    // levels of its own.
    if (slash == std::string::npos || slash == root.size() || slash + 1 == topic.size())
        return false;
    *shop = topic.substr(root.size(), slash - root.size());
    *leaf = topic.substr(slash + 1);
    return true;
}

// Works on a local copy and assigns *address at the very end, so a refused URL leaves the caller's
// address as it was.
bool ParseBrokerUrl(const std::string& url, BrokerAddress* address, std::string* error) {
    BrokerAddress parsed;
    std::string rest;
    if (url.compare(0, 7, "mqtt://") == 0) {
        rest = url.substr(7);
        parsed.port = 1883;
    } else if (url.compare(0, 8, "mqtts://") == 0) {
        rest = url.substr(8);
        parsed.tls = true;
        parsed.port = 8883;
    } else {
        *error = "not mqtt://HOST:PORT or mqtts://HOST:PORT: " + url;
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            *error = "an IPv6 address without its closing bracket: " + url;
            return false;
        }
        // In "[::1]:8883" the closing bracket is at index 4, so the host is "::1" and the port
        // text starts at index 6.
        parsed.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                *error = "not HOST:PORT after the scheme: " + url;
                return false;
            }
            portText = rest.substr(close + 2);
        }
    } else {
        // The first colon ends the host, so an IPv6 address needs its brackets: "fe80::1" would
        // give the host "fe80" and the port text ":1", which is refused below.
        const size_t colon = rest.find(':');
        parsed.host = rest.substr(0, colon);
        if (colon != std::string::npos) portText = rest.substr(colon + 1);
    }
    if (parsed.host.empty() || parsed.host.find_first_of("/@?# ") != std::string::npos) {
        *error = "no host, or a host with a path, user or query: " + url;
        return false;
    }
    if (!portText.empty() || rest.find(':') != std::string::npos) {
        char* end = nullptr;
        // strtol stops at the first character that is not part of a number, so "1883x" leaves end
        // on the "x" and is refused. A number too large for long comes back as the largest long,
        // which the range check refuses.
        const long port = std::strtol(portText.c_str(), &end, 10);
        if (portText.empty() || *end != '\0' || port < 1 || port > 65535) {
            *error = "the port is not a number from 1 to 65535: " + url;
            return false;
        }
        parsed.port = static_cast<int>(port);
    }
    *address = parsed;
    return true;
}

std::string TextOfFileBytes(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Two-byte UTF-8: the top two bits go into the lead, the low six into the second byte.
            // 0xE9 becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// The inverse of TextOfFileBytes; *bytes changes only on success.
bool FileBytesOfText(const std::string& text, std::string* bytes) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += text[i];
            continue;
        }
        // Only the two-byte forms of U+0080 to U+00FF (leads 0xC2 and 0xC3).
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 == text.size()) return false;
        const unsigned char next = static_cast<unsigned char>(text[i + 1]);
        // The second byte must be a UTF-8 continuation, 10xxxxxx in bits.
        if ((next & 0xC0) != 0x80) return false;
        // 0xC3 0xA9 gives 0xC0 | 0x29, which is 0xE9 again. The lead 0xC2 gives 0x80 to 0xBF, 0xC3
        // gives 0xC0 to 0xFF.
        out += static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F));
        // Steps over the second byte, which the loop would otherwise take for a lead.
        ++i;
    }
    *bytes = std::move(out);
    return true;
}

bool ParseItemsPayload(const std::string& payload, ItemsPayload* items, std::string* reason) {
    // The size is checked first, so an oversized payload is never parsed.
    if (payload.size() > kMaxItemsPayloadBytes) {
        *reason = "too large: " + std::to_string(payload.size()) + " bytes, at most " +
                  std::to_string(kMaxItemsPayloadBytes);
        return false;
    }
    // With exceptions off, a syntax error yields a discarded value instead of a throw on the
    // link's thread.
    const nlohmann::json document = nlohmann::json::parse(payload, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        *reason = "not a JSON object";
        return false;
    }
    const auto format = document.find("format");
    const auto sha = document.find("sha256");
    const auto content = document.find("content");
    if (format == document.end() || !format->is_number_integer() || sha == document.end() ||
        !sha->is_string() || content == document.end() || !content->is_string()) {
        *reason = "not {\"format\": 1|2, \"sha256\": HEX, \"content\": TEXT}";
        return false;
    }
    const int64_t formatNumber = format->get<int64_t>();
    if (formatNumber != 1 && formatNumber != 2) {
        *reason = "unknown format " + std::to_string(formatNumber) + " (1 or 2)";
        return false;
    }
    std::string given = sha->get<std::string>();
    // Lowered so that a hash sent in capitals also matches.
    for (char& c : given)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ItemsPayload parsed;
    parsed.format = static_cast<int32_t>(formatNumber);
    if (!FileBytesOfText(content->get<std::string>(), &parsed.content)) {
        *reason = "the content holds a character above U+00FF: items files are single-byte text";
        return false;
    }
    // The computed hash is kept, not the given text, so later comparisons with Sha256Hex's output
    // see the same spelling. It covers the file's bytes: a 0xE9 counts as one byte here, though
    // the payload carries it as two.
    parsed.sha256 = Sha256Hex(parsed.content);
    if (given != parsed.sha256) {
        *reason = "the sha256 does not match the content (the content's is " + parsed.sha256 + ")";
        return false;
    }
    *items = std::move(parsed);
    return true;
}

std::string MakeItemsPayload(int32_t format, const std::string& fileBytes) {
    // dump throws on text that is not UTF-8; TextOfFileBytes yields valid UTF-8 for any bytes, so
    // a file in the scales' code page passes.
    return nlohmann::json({{"format", format},
                           {"sha256", Sha256Hex(fileBytes)},
                           {"content", TextOfFileBytes(fileBytes)}})
        .dump();
}

nlohmann::json RefusedStatus(const std::string& sha256, const std::string& reason,
                             const nlohmann::json& check) {
    nlohmann::json status = {{"status", "refused"}, {"reason", reason}};
    // Null when the payload was refused before its hash could be established.
    status["sha256"] = sha256.empty() ? nlohmann::json() : nlohmann::json(sha256);
    if (check.is_object()) {
        nlohmann::json findings = nlohmann::json::array();
        for (const auto& finding : check.value("findings", nlohmann::json::array())) {
            // Only the list is cut: of 120 findings the first 50 are carried, while the two counts
            // below come from the check itself.
            if (findings.size() == kMaxStatusFindings) break;
            findings.push_back(finding);
        }
        status["findings"] = findings;
        status["errors"] = check.value("errors", 0);
        status["warnings"] = check.value("warnings", 0);
    }
    return status;
}

bool CheckFoundErrors(const nlohmann::json& check) {
    // Doubt counts as an error: only an object whose "errors" is the integer 0 passes, so a
    // missing or non-numeric count keeps the list from being installed.
    if (!check.is_object()) return true;
    const auto errors = check.find("errors");
    return errors == check.end() || !errors->is_number_integer() || errors->get<int64_t>() != 0;
}

nlohmann::json JobSummary(const nlohmann::json& job) {
    // Null for a job that is not an object. Without a report the summary has no "end" and an empty
    // "scales".
    if (!job.is_object()) return nullptr;
    nlohmann::json summary = {{"id", job.value("id", int64_t(0))},
                              {"reason", job.value("reason", "")},
                              {"outcome", job.value("outcome", "")},
                              {"result", job.value("result", "")}};
    nlohmann::json scales = nlohmann::json::array();
    const auto report = job.find("report");
    if (report != job.end() && report->is_object()) {
        summary["end"] = report->value("end", "");
        for (const auto& scale : report->value("scales", nlohmann::json::array())) {
            if (!scale.is_object()) continue;
            scales.push_back({{"index", scale.value("index", 0)},
                              {"address", scale.value("address", "")},
                              {"outcome", scale.value("outcome", "")}});
        }
    }
    summary["scales"] = scales;
    return summary;
}

nlohmann::json ShopSummary(const std::string& shop, const ShopTopics& topics) {
    const bool online = topics.online.is_boolean() && topics.online.get<bool>();
    int64_t count = 0, ok = 0, failed = 0, behind = 0;
    const nlohmann::json& state = topics.state;
    // contains comes first because [] on a const JSON object must not be used with a key that is
    // absent.
    if (state.is_object() && state.contains("scales") && state["scales"].is_array()) {
        for (const auto& scale : state["scales"]) {
            if (!scale.is_object()) continue;
            ++count;
            // A scale without a last outcome is neither ok nor failed: outcomes "ok", "timeout"
            // and none give scales 3, ok 1, failed 1.
            const auto outcome = scale.find("last_outcome");
            if (outcome != scale.end() && outcome->is_string())
                (*outcome == "ok" ? ok : failed) += 1;
            // Counted apart from the outcome, so one scale can be both failed and behind.
            const auto missing = scale.find("items_behind");
            if (missing != scale.end() && missing->is_number_integer() && *missing > 0) ++behind;
        }
    }
    nlohmann::json job;
    if (topics.lastJob.is_object())
        job = {{"id", topics.lastJob.value("id", int64_t(0))},
               {"outcome", topics.lastJob.value("outcome", "")},
               {"reason", topics.lastJob.value("reason", "")},
               {"end", topics.lastJob.value("end", "")}};
    // With no job seen, job stays null and is not a failure; a job without an outcome reads as ""
    // and is one. Scales that are behind do not make the shop failing.
    const bool jobFailed = job.is_object() && job["outcome"] != "ok";
    return {{"shop", shop},
            {"online", online},
            {"last_job", job},
            {"scales", count},
            {"ok", ok},
            {"failed", failed},
            {"behind", behind},
            {"running", state.is_object() && state.value("running", false)},
            {"failing", !online || jobFailed || failed > 0}};
}

void SortShopSummaries(std::vector<nlohmann::json>* summaries) {
    std::stable_sort(summaries->begin(), summaries->end(),
                     [](const nlohmann::json& a, const nlohmann::json& b) {
                         const bool af = a.value("failing", false), bf = b.value("failing", false);
                         // When just one of the two is failing, it goes first. Ids compare as
                         // text, so "shop10" comes before "shop2".
                         if (af != bf) return af;
                         return a.value("shop", "") < b.value("shop", "");
                     });
}

// The first pass finds each scale's last progress event, the second copies what stays. Progress of
// scale 1, progress of scale 2, "job_done" and progress of scale 1 again leave the last three, in
// that order.
std::vector<ChainEvent> CoalesceProgress(const std::vector<ChainEvent>& events) {
    // The index in `events` of each scale's last progress event.
    std::map<int64_t, size_t> lastProgress;
    std::vector<int64_t> scaleOf(events.size(), -1);
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].type != "progress") continue;
        const nlohmann::json data = nlohmann::json::parse(events[i].data, nullptr, false);
        // Progress whose data is no object or names no scale shares the key -1, so only the last
        // of these is kept.
        scaleOf[i] = data.is_object() ? data.value("scale", int64_t(-1)) : -1;
        lastProgress[scaleOf[i]] = i;
    }
    std::vector<ChainEvent> kept;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].type != "progress" || lastProgress[scaleOf[i]] == i)
            kept.push_back(events[i]);
    return kept;
}

} // namespace chain

// The chain's rules as plain functions, apart from the broker connection so that tests call them
// directly: the topics under kestrolan/v1/<shop>/, what a shop id may be, the broker's address,
// head office's items payload, the summary of a job, and how a running job's events are
// thinned to the rate the chain carries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace chain {

constexpr char kTopicRoot[] = "kestrolan/v1/";
// The largest items payload an agent takes (a price list of 10,000 items is about 1 MB).
constexpr size_t kMaxItemsPayloadBytes = 8 * 1024 * 1024;
// Findings of a refused file that its status carries (the count is always whole).
constexpr size_t kMaxStatusFindings = 50;
constexpr int kStateMinMilliseconds = 1000; // state: at most once a second
constexpr int kEventsMinMilliseconds = 100; // events: at most ten messages a second
constexpr int kDefaultKeepaliveSeconds = 30;

// 1 to 64 of letters, digits, '-' and '_': a shop id is a topic level and a broker user name,
// so it never holds a wildcard, a separator or anything a broker's pattern would read; "hq"
// is head office's user.
bool ValidShopId(const std::string& shop);

// "kestrolan/v1/<shop>/<leaf>".
std::string ShopTopic(const std::string& shop, const std::string& leaf);
// The shop and the leaf of a topic under the root ("kestrolan/v1/s1/jobs/last" -> "s1",
// "jobs/last"); false for any other topic.
bool SplitShopTopic(const std::string& topic, std::string* shop, std::string* leaf);

struct BrokerAddress {
    std::string host;
    int port = 0;
    bool tls = false;
};
// "mqtt://host:port" or "mqtts://host:port" (port defaults 1883 and 8883; an IPv6 host in
// brackets); false with a message otherwise.
bool ParseBrokerUrl(const std::string& url, BrokerAddress* address, std::string* error);

// An items file is single-byte text (the scales' code page); JSON carries Unicode. In the
// payload each byte of the file is the character of the same number (U+0000 to U+00FF), so an
// ASCII file is its own text, and the hash is of the file's bytes.
std::string TextOfFileBytes(const std::string& bytes);
// False when the text holds a character above U+00FF or is not UTF-8.
bool FileBytesOfText(const std::string& text, std::string* bytes);

struct ItemsPayload {
    int32_t format = 0;
    std::string sha256;  // of the file's bytes
    std::string content; // the file's bytes
};
// Head office's {"format": 1|2, "sha256": HEX, "content": TEXT}: too large, not JSON, a field
// missing or of the wrong type, an unknown format, or a hash that is not the content's are
// refused with the reason.
bool ParseItemsPayload(const std::string& payload, ItemsPayload* items, std::string* reason);
// The payload of an items file's bytes.
std::string MakeItemsPayload(int32_t format, const std::string& fileBytes);

// items/status of a refused payload: the reason, and the checker's findings when it was the
// check that refused (at most kMaxStatusFindings of them).
nlohmann::json RefusedStatus(const std::string& sha256, const std::string& reason,
                             const nlohmann::json& check = nullptr);
// True when the checker's JSON (CheckFiles) counts errors, or is not the checker's JSON.
bool CheckFoundErrors(const nlohmann::json& check);

// jobs/last of a job as the agent keeps it ({"id","reason","outcome","result","report"}):
// the report shrunk to each scale's outcome.
nlohmann::json JobSummary(const nlohmann::json& job);

// What head office knows of one shop: its retained topics (null: none seen).
struct ShopTopics {
    nlohmann::json online;  // true / false
    nlohmann::json state;   // the /api/scales document
    nlohmann::json lastJob; // jobs/last
};
// One shop's line of "chain status" and of the chain page: {"shop","online","last_job",
// "scales","ok","failed","behind","failing"}. A scale is ok when its last outcome is "ok",
// failed when it has another, behind when it lacks items; a shop is failing when it is not
// online, its last job did not end "ok", or a scale failed.
nlohmann::json ShopSummary(const std::string& shop, const ShopTopics& topics);
// Failing shops first, then by id.
void SortShopSummaries(std::vector<nlohmann::json>* summaries);

// One event of the agent's feed.
struct ChainEvent {
    uint64_t number = 0;
    std::string type;
    std::string data; // one line of JSON
};

// The events of one message: every event in its order, but of the progress events only each
// scale's last (a progress event carries the whole count done so far).
std::vector<ChainEvent> CoalesceProgress(const std::vector<ChainEvent>& events);

} // namespace chain

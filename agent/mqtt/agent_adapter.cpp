/*
 * Passes the chain link's calls on to the shop's agent and converts between the types of the two
 * namespaces. Nothing is cached here: each call asks the agent anew, so two calls in a row may see
 * different moments. Events are copied field by field in both directions, which lets the agent's
 * own EventStreamText format them.
 */
#include "agent_adapter.h"

#include "kestrolan.h"

namespace chain {

nlohmann::json AgentShop::StateDocument() const {
    return agent_.ScalesJson();
}

// Sums the counts of all outcomes; with 3 ok, 1 failed and 1 cancelled it returns 5.
int64_t AgentShop::JobsEnded() const {
    int64_t ended = 0;
    for (const auto& outcome : agent_.Snapshot().jobsByOutcome)
        ended += outcome.second;
    return ended;
}

nlohmann::json AgentShop::LastJob() const {
    // A missing "jobs" key counts as an empty list, which gives a null result below.
    const nlohmann::json jobs = agent_.JobsJson().value("jobs", nlohmann::json::array());
    return jobs.empty() ? nlohmann::json() : jobs.front(); // newest first
}

uint64_t AgentShop::LastEventNumber() const {
    return agent_.Feed().Last();
}

// Appends to *events without clearing it. The result is the feed's own and says nothing about
// whether entries came.
bool AgentShop::WaitEvents(uint64_t after, int milliseconds, std::vector<ChainEvent>* events) {
    std::vector<serve::FeedEntry> entries;
    const bool open = agent_.Feed().Wait(after, milliseconds, &entries);
    for (const serve::FeedEntry& entry : entries)
        events->push_back({entry.number, entry.type, entry.data});
    return open;
}

std::string AgentShop::EventStreamText(const std::vector<ChainEvent>& events) const {
    std::vector<serve::FeedEntry> entries;
    for (const ChainEvent& event : events)
        entries.push_back({event.number, event.type, event.data});
    return serve::EventStreamText(entries);
}

ShopAgent::SyncAnswer AgentShop::RequestSync(const std::string& reason) {
    const serve::Agent::SyncAnswer answer = agent_.RequestSync(reason);
    return {answer.running, answer.queued};
}

bool AgentShop::CancelRunning() {
    return agent_.CancelRunning();
}

std::string AgentShop::IniPath() const {
    return agent_.Options().iniPath;
}

std::string AgentShop::ItemsPath() const {
    return agent_.Options().itemsPath;
}

int32_t AgentShop::ItemsFormat() const {
    return agent_.Options().format;
}

nlohmann::json AgentShop::CheckItemsFile(const std::string& path, int32_t format) const {
    // The answer is parsed without exceptions: text that is not JSON gives a discarded value,
    // which the caller has to test for.
    const char* text = CheckFiles(agent_.Options().iniPath.c_str(), path.c_str(), format);
    return nlohmann::json::parse(text ? text : "", nullptr, false);
}

} // namespace chain

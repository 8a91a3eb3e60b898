// What the chain link needs of the shop's agent, and nothing more: its state document, its
// last job, the running job's events, a sync and a cancel, and where its items file lies and
// how it is checked. agent_adapter.cpp gives it from the agent; tests give their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chain_rules.h"

namespace chain {

class ShopAgent {
  public:
    virtual ~ShopAgent() = default;

    // The /api/scales document.
    virtual nlohmann::json StateDocument() const = 0;
    // How many jobs have ended since the agent started: cheap, asked often; LastJob is asked
    // when it changes.
    virtual int64_t JobsEnded() const = 0;
    // The newest job as the agent keeps it ({"id","reason","outcome","result","report"}), null
    // before the first.
    virtual nlohmann::json LastJob() const = 0;
    // The number of the feed's last event, where a new listener starts.
    virtual uint64_t LastEventNumber() const = 0;
    // Waits up to `milliseconds` for events after `after` and appends them. False once the
    // agent is stopping.
    virtual bool WaitEvents(uint64_t after, int milliseconds, std::vector<ChainEvent>* events) = 0;
    // The events as the agent's /api/events stream sends them.
    virtual std::string EventStreamText(const std::vector<ChainEvent>& events) const = 0;

    struct SyncAnswer {
        bool afterRunningJob = false;
        bool joinedWaitingJob = false;
    };
    virtual SyncAnswer RequestSync(const std::string& reason) = 0;
    // True when a running job was asked to stop.
    virtual bool CancelRunning() = 0;

    virtual std::string IniPath() const = 0;
    virtual std::string ItemsPath() const = 0;
    virtual int32_t ItemsFormat() const = 0;
    // The checker's JSON of an items file with the agent's INI (CheckFiles).
    virtual nlohmann::json CheckItemsFile(const std::string& path, int32_t format) const = 0;
};

} // namespace chain

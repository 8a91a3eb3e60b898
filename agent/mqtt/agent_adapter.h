// The shop's agent (agent.h) as the chain link sees it.
#pragma once

#include "agent.h"
#include "shop_agent.h"

namespace chain {

// Lets code written against ShopAgent work with a serve::Agent without knowing its types. The
// adapter has no state of its own beyond the reference.
class AgentShop : public ShopAgent {
  public:
    // Explicit, so that an agent does not turn into an adapter unnoticed.
    explicit AgentShop(serve::Agent& agent) : agent_(agent) {}

    nlohmann::json StateDocument() const override;
    int64_t JobsEnded() const override;
    nlohmann::json LastJob() const override;
    uint64_t LastEventNumber() const override;
    bool WaitEvents(uint64_t after, int milliseconds, std::vector<ChainEvent>* events) override;
    std::string EventStreamText(const std::vector<ChainEvent>& events) const override;
    SyncAnswer RequestSync(const std::string& reason) override;
    bool CancelRunning() override;
    std::string IniPath() const override;
    std::string ItemsPath() const override;
    int32_t ItemsFormat() const override;
    nlohmann::json CheckItemsFile(const std::string& path, int32_t format) const override;

  private:
    // Not owned: the agent must outlive this object, since every method goes through it.
    serve::Agent& agent_;
};

} // namespace chain

// The shop's link to the chain: connects out to the broker as the shop's user and keeps, under
// kestrolan/v1/<shop>/, "online" (its will says false), the state and the last job (retained,
// republished on every connection), the running job's events; takes head office's items (the
// file replaced only when the hash matches and the check finds no error, then a sync) and its
// commands. The agent works on without the broker; the link reconnects on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "broker_session.h"
#include "shop_agent.h"

namespace chain {

// The reason of the jobs that items from head office and cmd/sync start.
constexpr char kItemsReason[] = "items from head office";
constexpr char kCommandReason[] = "head office";

struct LinkOptions {
    BrokerOptions broker; // the user is the shop id when none is given
    std::string shop;
};

class ChainLink {
  public:
    ChainLink(ShopAgent& agent, LinkOptions options);
    ~ChainLink();
    ChainLink(const ChainLink&) = delete;
    ChainLink& operator=(const ChainLink&) = delete;

    // False with a message for options that can never work (a bad URL or shop id); a broker
    // that does not answer is tried again and again.
    bool Start(std::string* error);
    // Says "online false", then leaves the broker.
    void Stop();

    // One message from the broker (the network thread, or a test): queued for the link's thread.
    void Receive(const std::string& topic, const std::string& payload, bool retained);

  private:
    void Run();
    void Handle(const std::string& leaf, const std::string& payload);
    void HandleItems(const std::string& payload);
    void FollowItemsJob(const std::vector<ChainEvent>& events);
    bool PublishRetained(const char* leaf, const std::string& payload, std::string* published);
    void PublishStatus(const nlohmann::json& status);

    ShopAgent& agent_;
    const LinkOptions options_;
    BrokerSession session_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool republish_ = false; // a new connection: every retained topic again
    std::deque<std::pair<std::string, std::string>> inbox_; // leaf, payload of non-retained
                                                            // commands and every items message
    std::thread worker_;

    // The link's thread only.
    std::string publishedState_, publishedJob_, publishedStatus_;
    std::chrono::steady_clock::time_point stateAt_{}, eventsAt_{};
    int64_t jobsEnded_ = -1;     // the agent's count when jobs/last was last published
    nlohmann::json followed_;    // the accepted items' status while its job runs
    uint64_t followedAfter_ = 0; // the feed's number when the file was replaced
    int64_t followedJob_ = 0;
};

} // namespace chain

/*
 * Runs the shop's side of the broker connection on a thread of its own. The session's callbacks
 * subscribe, say "online" and leave the rest under mutex_ as queued messages or a flag; Run takes
 * these over in its next pass, and there the agent is asked, files change and documents are
 * published. The last text sent is remembered for the state and the last job, so an unchanged one
 * is not repeated until a new connection clears it. An accepted items list leads to a sync, whose
 * job is then followed through the agent's event feed into items/status.
 */
#include "chain_link.h"

#include <filesystem>
#include <system_error>

#include "agent_files.h"
#include "sha256.h"

namespace chain {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTickMilliseconds = 100;
// The longest that Stop waits for the broker to acknowledge the last "online" message.
constexpr int kGoodbyeMilliseconds = 2000;

int64_t MillisecondsSince(Clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

} // namespace

ChainLink::ChainLink(ShopAgent& agent, LinkOptions options)
    : agent_(agent), options_([&] {
          // The defaults are filled in while options_ is built, because options_ is const and
          // session_, declared after it, is constructed from options_.broker.
          if (options.broker.user.empty()) options.broker.user = options.shop;
          if (options.broker.clientId.empty())
              options.broker.clientId = "kestrolan-shop-" + options.shop;
          return options;
      }()),
      session_(options_.broker) {}

ChainLink::~ChainLink() {
    Stop();
}

bool ChainLink::Start(std::string* error) {
    if (!ValidShopId(options_.shop)) {
        *error = "--shop: 1 to 64 letters, digits, '-' or '_': " + options_.shop;
        return false;
    }
    BrokerAddress address;
    // Parsed only to refuse a bad URL with a message before anything starts; the address itself is
    // not used here.
    if (!ParseBrokerUrl(options_.broker.url, &address, error)) return false;
    // An MQTT will travels in the connect request, so it has to be set before the session starts.
    // It is retained, so a later subscriber also learns that the shop is gone.
    session_.SetWill(ShopTopic(options_.shop, "online"), "false", true);
    const bool started =
        session_.Start([this](const std::string& topic, const std::string& payload,
                              bool retained) { Receive(topic, payload, retained); },
                       [this] {
                           // Runs on the network thread after each accepted connection. The
                           // retained "true" replaces a "false" that the will may have left. The
                           // other topics are only flagged, since the published texts belong to
                           // Run's thread.
                           session_.Subscribe(ShopTopic(options_.shop, "items"));
                           session_.Subscribe(ShopTopic(options_.shop, "cmd/#"));
                           session_.Publish(ShopTopic(options_.shop, "online"), "true", true);
                           std::lock_guard<std::mutex> lock(mutex_);
                           republish_ = true;
                           wake_.notify_all();
                       },
                       error);
    if (!started) return false;
    // Messages that arrive before this thread runs wait in inbox_. Start must not be called again
    // while the thread is joinable: assigning to a joinable std::thread ends the program.
    worker_ = std::thread(&ChainLink::Run, this);
    return true;
}

void ChainLink::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A repeated call, such as the destructor's after an explicit Stop, finds the thread
        // already joined and sends no second goodbye.
        if (stopping_ && !worker_.joinable()) return;
        stopping_ = true;
        wake_.notify_all();
    }
    // Joined outside the lock, since Run needs mutex_ to see stopping_, and before the goodbye, so
    // that Run publishes nothing after it.
    if (worker_.joinable()) worker_.join();
    // A clean disconnect makes the broker drop the will, so "false" has to be published here. The
    // wait gives it time to arrive before the session closes.
    if (session_.Publish(ShopTopic(options_.shop, "online"), "false", true))
        session_.WaitDelivered(kGoodbyeMilliseconds);
    session_.Stop();
}

void ChainLink::Receive(const std::string& topic, const std::string& payload, bool retained) {
    std::string shop, leaf;
    if (!SplitShopTopic(topic, &shop, &leaf) || shop != options_.shop) return;
    // A retained command is an old one (head office's commands are never retained): a shop
    // that comes back does not run it. Retained items are the latest price list: taken.
    if (leaf != "items" && retained) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only queued, because the network thread must not block and an items message means file work
    // and a check.
    inbox_.emplace_back(leaf, payload);
    wake_.notify_all();
}

void ChainLink::Run() {
    // Starts at the feed's present end, so events from before the link started are not sent.
    uint64_t after = agent_.LastEventNumber();
    std::vector<ChainEvent> unsent;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        std::vector<ChainEvent> fresh;
        // The feed is read without mutex_, so callbacks are not held up meanwhile. When the call
        // returns false, the wait below keeps the loop from spinning; a notification missed in
        // between costs at most one tick.
        if (!agent_.WaitEvents(after, kTickMilliseconds, &fresh)) {
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(kTickMilliseconds));
            lock.unlock();
        }
        if (!fresh.empty()) after = fresh.back().number;
        // Comes before the inbox is handled, so these events are matched against the list accepted
        // in an earlier pass.
        FollowItemsJob(fresh);
        unsent.insert(unsent.end(), fresh.begin(), fresh.end());

        lock.lock();
        const bool republish = republish_;
        republish_ = false;
        std::deque<std::pair<std::string, std::string>> inbox;
        // The swap empties the queue in one step under the lock; the messages are then handled in
        // order of arrival without it.
        inbox.swap(inbox_);
        lock.unlock();
        if (republish) {
            // An empty text differs from any document, so the comparisons below publish again. The
            // items status is not rebuilt in this loop, so its kept text is sent as it is.
            publishedState_.clear();
            publishedJob_.clear();
            if (!publishedStatus_.empty()) {
                std::string again;
                PublishRetained("items/status", publishedStatus_, &again);
            }
            stateAt_ = Clock::time_point{};
        }
        for (const auto& message : inbox)
            Handle(message.first, message.second);

        if (MillisecondsSince(stateAt_) >= kStateMinMilliseconds) {
            const std::string state = agent_.StateDocument().dump();
            if (state != publishedState_) {
                PublishRetained("state", state, &publishedState_);
                // Set even when the publish failed: publishedState_ is then unchanged, so the
                // state is tried again after a second rather than in each pass.
                stateAt_ = Clock::now();
            }
        }
        // The last job changes only when a job ends (and, at the start, is the one kept).
        const int64_t ended = agent_.JobsEnded();
        if (ended != jobsEnded_ || publishedJob_.empty()) {
            const nlohmann::json job = agent_.LastJob();
            if (!job.is_null()) {
                const std::string summary = JobSummary(job).dump();
                // jobsEnded_ moves on only when the summary went out or was already published, so
                // a failed publish is repeated in the next pass.
                if (summary == publishedJob_ ||
                    PublishRetained("jobs/last", summary, &publishedJob_))
                    jobsEnded_ = ended;
            }
        }
        // Events are live: those of a time without the broker are dropped, not queued.
        if (!unsent.empty() && MillisecondsSince(eventsAt_) >= kEventsMinMilliseconds) {
            if (session_.Connected())
                session_.Publish(ShopTopic(options_.shop, "events"),
                                 agent_.EventStreamText(CoalesceProgress(unsent)), false);
            unsent.clear();
            eventsAt_ = Clock::now();
        }
        lock.lock();
    }
}

// Changes *published only on success, so a caller that compares with it will try again after a
// failure.
bool ChainLink::PublishRetained(const char* leaf, const std::string& payload,
                                std::string* published) {
    if (!session_.Publish(ShopTopic(options_.shop, leaf), payload, true)) return false;
    *published = payload;
    return true;
}

void ChainLink::PublishStatus(const nlohmann::json& status) {
    const std::string text = status.dump();
    publishedStatus_ = text; // kept, so that a new connection carries it again
    std::string ignored;
    PublishRetained("items/status", text, &ignored);
}

void ChainLink::Handle(const std::string& leaf, const std::string& payload) {
    if (leaf == "items") {
        HandleItems(payload);
    } else if (leaf == "cmd/sync") {
        agent_.RequestSync(kCommandReason);
    } else if (leaf == "cmd/cancel") {
        agent_.CancelRunning();
    }
}

void ChainLink::HandleItems(const std::string& payload) {
    ItemsPayload items;
    std::string reason;
    if (!ParseItemsPayload(payload, &items, &reason)) {
        PublishStatus(RefusedStatus("", reason));
        return;
    }
    if (items.format != agent_.ItemsFormat()) {
        PublishStatus(RefusedStatus(items.sha256, "this shop's agent reads items files of format " +
                                                      std::to_string(agent_.ItemsFormat())));
        return;
    }
    // The same list again (a retained one on every connection): nothing to do.
    std::string current;
    // Both hashes come from Sha256Hex over file bytes, so they compare directly. No new status is
    // published, and a file that cannot be read counts as different.
    if (serve::ReadWholeFile(agent_.ItemsPath(), &current) && Sha256Hex(current) == items.sha256)
        return;
    // Checked as a file of its own beside the items file, so that the agent's file changes
    // only to a list without errors.
    const std::string candidate = agent_.ItemsPath() + ".incoming";
    if (!serve::ReplaceFile(candidate, items.content)) {
        PublishStatus(RefusedStatus(items.sha256, "cannot write " + candidate));
        return;
    }
    const nlohmann::json check = agent_.CheckItemsFile(candidate, items.format);
    // The candidate is removed on each refusal from here on; the agent's own file is still the old
    // one.
    if (CheckFoundErrors(check)) {
        serve::RemoveFile(candidate);
        PublishStatus(RefusedStatus(items.sha256, "the check found errors", check));
        return;
    }
    // The checked file itself takes the items file's place, in one step.
    std::error_code renamed;
    std::filesystem::rename(candidate, agent_.ItemsPath(), renamed);
    if (renamed) {
        serve::RemoveFile(candidate);
        PublishStatus(RefusedStatus(items.sha256, "cannot replace " + agent_.ItemsPath()));
        return;
    }
    // A job that begins after this point reads the new file.
    followedAfter_ = agent_.LastEventNumber();
    const ShopAgent::SyncAnswer answer = agent_.RequestSync(kItemsReason);
    followed_ = {{"status", "accepted"},
                 {"sha256", items.sha256},
                 {"format", items.format},
                 {"warnings", check.value("warnings", 0)},
                 {"after_running_job", answer.afterRunningJob},
                 {"joined_waiting_job", answer.joinedWaitingJob},
                 {"job", nullptr}};
    // 0 means that the job has not begun yet; FollowItemsJob takes the first one to begin.
    followedJob_ = 0;
    PublishStatus(followed_);
}

// Adds the job's id to the accepted status when it begins, and its outcome and result when it
// ends.
void ChainLink::FollowItemsJob(const std::vector<ChainEvent>& events) {
    if (followed_.is_null()) return;
    for (const ChainEvent& event : events) {
        // With followedAfter_ at 41, a "job_begun" numbered 40 that was still unread is skipped,
        // since that job may have read the old file; number 42 is taken.
        if (event.number <= followedAfter_) continue;
        if (event.type != "job_begun" && event.type != "job_done") continue;
        const nlohmann::json data = nlohmann::json::parse(event.data, nullptr, false);
        if (!data.is_object()) continue;
        const int64_t id = data.value("id", int64_t(0));
        if (event.type == "job_begun" && followedJob_ == 0) {
            followedJob_ = id;
            followed_["job"] = id;
            // The end of a job that was already running when the list came carries another id and
            // is passed over.
            PublishStatus(followed_);
        } else if (event.type == "job_done" && id == followedJob_) {
            followed_["outcome"] = data.value("outcome", "");
            followed_["result"] = data.value("result", "");
            PublishStatus(followed_);
            // Null ends the following; the final status stays in publishedStatus_ for later
            // connections.
            followed_ = nullptr;
            return;
        }
    }
}

} // namespace chain

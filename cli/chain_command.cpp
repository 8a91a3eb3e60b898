// "chain": head office's side of the chain, over the chain's MQTT broker. "status" shows every
// shop (online, its last job, its scales ok, failed and behind) from the shops' retained
// topics; "publish-items" checks an items file as "check" does, publishes it to a shop and
// waits for the shop's answer; "sync" asks one shop or every shop to sync now.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain_options.h"
#include "check/file_checks.h"
#include "check/findings.h"
#include "command.h"
#include "platform/platform.h"
#if defined(KESTROLAN_HAS_MQTT)
#include "agent/agent_files.h"
#include "agent/mqtt/broker_session.h"
#include "agent/mqtt/chain_rules.h"
#include "agent/mqtt/sha256.h"
#endif

namespace cli {
namespace {

// One set of fields serves all three actions. ChainTable decides which of them an action's options
// can set, and the rest keep the defaults given here.
struct ChainOptions {
    BrokerCommandOptions broker;
    bool json = false;
    bool extended = false;
    bool all = false;
    // Read by publish-items alone. The 60 is repeated in the help texts of ChainTable and
    // ChainHelp, so change them together.
    int waitSeconds = 60;
};

// Connect fills this in when no user was given; kAbout names the same default in its text.
constexpr char kHeadOfficeUser[] = "hq";

// Builds the options of one action. The entries hold pointers into `o`, so it must outlive the
// table and its parsing.
OptionTable ChainTable(const std::string& action, ChainOptions* o) {
    OptionTable table;
    AddBrokerOptions(table, &o->broker, false);
    if (action == "status") table.push_back(Switch("--json", "every shop as JSON", &o->json));
    if (action == "publish-items" || action == "sync")
        table.push_back(Text("--shop", "ID", "the shop", &o->broker.shop));
    if (action == "publish-items") {
        table.push_back(
            Switch("--extended", "the file is an extended items file (format 2)", &o->extended));
        table.push_back(Number("--wait-seconds", "S",
                               "how long to wait for the shop's answer (default 60)",
                               &o->waitSeconds, 1, 3600));
    }
    if (action == "sync") table.push_back(Switch("--all", "every shop that is online", &o->all));
    // publish-items words --all differently from sync because it reaches further: the items stay
    // on the broker as a retained message, so offline shops are included, whereas sync asks only
    // the shops that are online.
    if (action == "publish-items")
        table.push_back(Switch("--all",
                               "every shop the broker knows (offline ones take it\nwhen they "
                               "connect)",
                               &o->all));
    return table;
}

#if defined(KESTROLAN_HAS_MQTT)

using Clock = std::chrono::steady_clock;
// Bounds more than the connection: RunSync also waits this long for delivery, and RunPublishItems
// three times as long (30 s).
constexpr int kConnectMilliseconds = 10000;
// Retained messages come at once after a subscription: the collection ends after this long
// without a new one.
constexpr int kQuietMilliseconds = 700;
// Ends the collection even when messages keep arriving less than 700 ms apart, which would
// otherwise put off the quiet period for ever.
constexpr int kCollectMaxMilliseconds = 15000;

// What the broker holds of every shop, collected from the retained topics.
class ShopCollector {
  public:
    // Runs in the session's message handler while Settled polls from the command's own thread, so
    // the map and the time are touched only under the mutex. Parsing needs neither and is done
    // before the lock.
    void Take(const std::string& topic, const std::string& payload) {
        std::string shop, leaf;
        if (!chain::SplitShopTopic(topic, &shop, &leaf)) return;
        nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
        // A payload that is not JSON, an empty one included, is kept as null instead of being
        // dropped. The shop still appears in the map, and the later is_boolean tests on its online
        // value simply fail.
        if (value.is_discarded()) value = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        // Creates the shop's entry even when the leaf is none of the three below, so a shop is
        // known from any topic that SplitShopTopic accepts.
        chain::ShopTopics& topics = shops_[shop];
        if (leaf == "online")
            topics.online = value;
        else if (leaf == "state")
            topics.state = value;
        else if (leaf == "jobs/last")
            topics.lastJob = value;
        // Every shop message restarts the quiet period, whichever leaf it carried.
        last_ = Clock::now();
    }
    // Waits until the retained messages have stopped coming.
    std::map<std::string, chain::ShopTopics> Settled() {
        // The quiet period is counted from here at the earliest, so a broker without any shop
        // still gets its full 700 ms before an empty map is returned. With a last message 300 ms
        // after the start, the wait ends at about 1000 ms.
        const Clock::time_point start = Clock::now();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Held for one turn of the loop and not during the sleep, so that Take can get in
            // between. The returned map is copied while the lock is still held.
            std::lock_guard<std::mutex> lock(mutex_);
            const Clock::time_point now = Clock::now();
            // Until the first message `last_` is the clock's epoch, which lies before `start`, so
            // `start` is used instead.
            const Clock::time_point quietSince = last_ > start ? last_ : start;
            if (now - quietSince >= std::chrono::milliseconds(kQuietMilliseconds) ||
                now - start >= std::chrono::milliseconds(kCollectMaxMilliseconds))
                return shops_;
        }
    }

  private:
    std::mutex mutex_;
    std::map<std::string, chain::ShopTopics> shops_;
    Clock::time_point last_{};
};

// Connects as head office; 0, or the exit code after the message.
int Connect(const char* action, const ChainOptions& o, chain::BrokerSession::MessageHandler handler,
            std::unique_ptr<chain::BrokerSession>* session) {
    chain::BrokerOptions broker;
    std::string error;
    // A copy, because the options are const here and the default user may have to be filled in.
    BrokerCommandOptions given = o.broker;
    if (given.url.empty())
        return UsageError(std::string("chain ") + action, "--mqtt URL is needed");
    if (given.user.empty()) given.user = kHeadOfficeUser;
    if (!BrokerOptionsOf(given, &broker, &error))
        return UsageError(std::string("chain ") + action, error);
    *session = std::make_unique<chain::BrokerSession>(broker);
    // WaitConnected is tried only after Start has succeeded, and both write their reason to the
    // same `error`. Failures here give 1, while wrong options above give the usage exit code.
    if (!(*session)->Start(std::move(handler), nullptr, &error) ||
        !(*session)->WaitConnected(kConnectMilliseconds, &error)) {
        std::fprintf(stderr, "kestrolan chain %s: %s\n", action, error.c_str());
        return 1;
    }
    return 0;
}

// Subscribes to the three leaves that ShopCollector keeps, with MQTT's one-level wildcard in place
// of the shop. `collector` must be the one that the session's handler feeds, or the result stays
// empty.
std::map<std::string, chain::ShopTopics> CollectShops(chain::BrokerSession& session,
                                                      ShopCollector& collector) {
    const std::string root = chain::kTopicRoot;
    session.Subscribe(root + "+/online");
    session.Subscribe(root + "+/state");
    session.Subscribe(root + "+/jobs/last");
    return collector.Settled();
}

// Exits with 1 when at least one shop is failing, with --json as well as with the table. The
// collector is declared before the session, so it outlives the handler that refers to it.
int RunStatus(const ChainOptions& o) {
    ShopCollector collector;
    std::unique_ptr<chain::BrokerSession> session;
    if (int code = Connect(
            "status", o,
            [&](const std::string& t, const std::string& p, bool) { collector.Take(t, p); },
            &session))
        return code;
    const auto shops = CollectShops(*session, collector);
    session->Stop();
    std::vector<nlohmann::json> summaries;
    for (const auto& shop : shops)
        summaries.push_back(chain::ShopSummary(shop.first, shop.second));
    chain::SortShopSummaries(&summaries);
    bool failing = false;
    for (const auto& summary : summaries)
        failing = failing || summary.value("failing", false);
    if (o.json) {
        std::printf("%s\n", nlohmann::json({{"shops", summaries}}).dump(2).c_str());
    } else {
        // The widths here must match those of the row format below, or the columns drift apart.
        std::printf("%-20s %-8s %-24s %6s %6s %6s %6s\n", "shop", "online", "last job", "scales",
                    "ok", "failed", "behind");
        for (const auto& s : summaries) {
            std::string job = "-";
            // `s` is const, so this lookup does not add a missing key: ShopSummary has to supply
            // "last_job" for each shop. A value that is not an object leaves the dash.
            if (s["last_job"].is_object())
                job = std::to_string(s["last_job"].value("id", int64_t(0))) + " " +
                      s["last_job"].value("outcome", "");
            std::printf("%-20s %-8s %-24s %6lld %6lld %6lld %6lld\n", s.value("shop", "").c_str(),
                        s.value("online", false) ? "yes" : "NO", job.c_str(),
                        static_cast<long long>(s.value("scales", int64_t(0))),
                        static_cast<long long>(s.value("ok", int64_t(0))),
                        static_cast<long long>(s.value("failed", int64_t(0))),
                        static_cast<long long>(s.value("behind", int64_t(0))));
        }
        std::printf("%zu shops\n", summaries.size());
    }
    std::fflush(stdout);
    return failing ? 1 : 0;
}

// The file is checked, read and measured before the broker is contacted, so a file that fails
// gives 2 and reaches no shop. After that come publishing, waiting for the broker to take
// everything, subscribing to the answers and waiting for them.
int RunPublishItems(const ChainOptions& o, const std::string& path) {
    const char* action = "chain publish-items";
    // True when both or neither of the two were given. With --all and a shop it compares true with
    // true, with neither false with false; exactly one of them passes.
    if (o.all == !o.broker.shop.empty()) return UsageError(action, "--shop ID or --all");
    if (!o.all && !chain::ValidShopId(o.broker.shop))
        return UsageError(action, "--shop: not a shop id: " + o.broker.shop);
    // The same check as "kestrolan check" of the file; errors keep it from the shop.
    check::Findings findings;
    check::CheckItemsFile(path.c_str(), o.extended, platform::AnsiCodePage(), findings);
    // Warnings are printed as well, but only errors stop the publishing.
    if (findings.Errors() > 0 || findings.Warnings() > 0)
        std::fprintf(stderr, "%s", check::FindingsText(findings).c_str());
    if (findings.Errors() > 0) {
        std::fprintf(stderr, "kestrolan %s: %s has errors: not published\n", action, path.c_str());
        return 2;
    }
    std::string content;
    if (!serve::ReadWholeFile(path, &content)) {
        std::fprintf(stderr, "kestrolan %s: cannot read %s\n", action, path.c_str());
        return 2;
    }
    const std::string payload = chain::MakeItemsPayload(o.extended ? 2 : 1, content);
    // The limit applies to the payload as MakeItemsPayload wrapped it, not to the size of the
    // file.
    if (payload.size() > chain::kMaxItemsPayloadBytes) {
        std::fprintf(stderr, "kestrolan %s: %s is too large for a shop (%zu bytes, at most %zu)\n",
                     action, path.c_str(), payload.size(), chain::kMaxItemsPayloadBytes);
        return 2;
    }
    // Taken over the file's content, not the payload. It is what ties a shop's status to this
    // publication, since each status is compared with it by its "sha256".
    const std::string sha = chain::Sha256Hex(content);

    // Each shop's answer about this content: refused, or accepted with the job it started.
    ShopCollector collector;
    // Guards `answers`, which the handler fills on the session's side while this function waits.
    // These variables are declared before the session because the handler refers to them.
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::string, nlohmann::json> answers;
    std::unique_ptr<chain::BrokerSession> session;
    if (int code = Connect(
            "publish-items", o,
            [&](const std::string& topic, const std::string& text, bool) {
                std::string shop, leaf;
                if (!chain::SplitShopTopic(topic, &shop, &leaf)) return;
                // Only the items/status topics are answers; everything else goes to the collector,
                // which --all needs to find the shops.
                if (leaf != "items/status") return collector.Take(topic, text);
                nlohmann::json status = nlohmann::json::parse(text, nullptr, false);
                if (!status.is_object()) return;
                // `status` is not const, so a missing "sha256" reads as null here and the type
                // test turns it down.
                const bool ours = status["sha256"].is_string() && status["sha256"] == sha;
                // An acceptance counts only once it names a job: "accepted" with a null or absent
                // "job" is passed over, and the later status with, say, job 12 is recorded. A
                // refusal is final at once.
                const bool final = status.value("status", "") == "refused" ||
                                   !status.value("job", nlohmann::json()).is_null();
                if (!ours || !final) return;
                std::lock_guard<std::mutex> lock(mutex);
                answers[shop] = status;
                answered.notify_all();
            },
            &session))
        return code;
    // --all: every shop the broker knows, offline ones too (the list is retained: they take
    // it when they come back); answers are awaited from the online ones.
    std::vector<std::string> shops, awaited;
    // `shops` are published to, `awaited` are waited for. The shop id becomes part of a topic, so
    // entries with an invalid one are left out. A shop whose online value is not a boolean counts
    // as offline.
    if (o.all) {
        session->Subscribe(std::string(chain::kTopicRoot) + "+/online");
        for (const auto& shop : collector.Settled()) {
            if (!chain::ValidShopId(shop.first)) continue;
            shops.push_back(shop.first);
            if (shop.second.online.is_boolean() && shop.second.online.get<bool>())
                awaited.push_back(shop.first);
        }
    } else {
        // A shop named with --shop is waited for whether it is online or not.
        shops = awaited = {o.broker.shop};
    }
    // The last argument leaves the items on the broker as a retained message. When a publish fails
    // midway, the shops earlier in the loop may already have theirs.
    for (const std::string& shop : shops) {
        if (!session->Publish(chain::ShopTopic(shop, "items"), payload, true)) {
            std::fprintf(stderr, "kestrolan %s: the broker went away\n", action);
            return 1;
        }
    }
    if (!session->WaitDelivered(kConnectMilliseconds * 3)) {
        std::fprintf(stderr,
                     "kestrolan %s: the broker did not take the items (is the user "
                     "allowed to write them?)\n",
                     action);
        return 1;
    }
    // Only answers for this content count; one that came before the publish is retained and
    // comes again with the subscription.
    session->Subscribe(std::string(chain::kTopicRoot) + (o.all ? "+" : o.broker.shop) +
                       "/items/status");
    std::unique_lock<std::mutex> lock(mutex);
    // The mutex is released during the wait, so the handler can record answers. With nobody in
    // `awaited`, as when --all finds only offline shops, the condition holds at once and there is
    // no wait.
    answered.wait_for(lock, std::chrono::seconds(o.waitSeconds), [&] {
        for (const std::string& shop : awaited)
            if (!answers.count(shop)) return false;
        return true;
    });
    // Copied under the lock because answers can still arrive until the session stops. The lock is
    // then given up before Stop, so that a handler waiting for it can finish.
    const std::map<std::string, nlohmann::json> got = answers;
    lock.unlock();
    session->Stop();
    if (!o.all) {
        if (!got.count(o.broker.shop)) {
            std::printf("%s: no answer from shop %s in %d s; the list stays on the broker and "
                        "the shop takes it when it connects\n",
                        sha.c_str(), o.broker.shop.c_str(), o.waitSeconds);
            return 3;
        }
        const nlohmann::json& status = got.at(o.broker.shop);
        std::printf("%s\n", status.dump(2).c_str());
        // A status lands in the map only as a refusal or with a job, so anything but "accepted" is
        // reported as 1.
        return status.value("status", "") == "accepted" ? 0 : 1;
    }
    int accepted = 0, refused = 0, silent = 0, offline = 0;
    for (const std::string& shop : shops) {
        const auto answer = got.find(shop);
        const bool awaitedShop = std::find(awaited.begin(), awaited.end(), shop) != awaited.end();
        // The answer is looked up first, so a shop that was offline at the start but answered in
        // the meantime counts as accepted or refused, not as offline.
        if (answer == got.end()) {
            (awaitedShop ? silent : offline) += 1;
            std::printf("%-20s %s\n", shop.c_str(),
                        awaitedShop ? "no answer in time" : "offline: takes it when it connects");
        } else if (answer->second.value("status", "") == "accepted") {
            ++accepted;
            std::printf("%-20s accepted, job %lld\n", shop.c_str(),
                        static_cast<long long>(answer->second.value("job", int64_t(0))));
        } else {
            ++refused;
            std::printf("%-20s refused: %s\n", shop.c_str(),
                        answer->second.value("reason", "").c_str());
        }
    }
    std::printf("%s to %zu shops: %d accepted, %d refused, %d without an answer, %d offline\n",
                sha.c_str(), shops.size(), accepted, refused, silent, offline);
    // A refusal outranks silence: one refused and two silent give 1, two silent alone give 3.
    // Offline shops do not change the exit code.
    return refused ? 1 : silent ? 3 : 0;
}

// Does not wait for the shops to answer or to sync: success means that every request was handed to
// the broker and taken by it.
int RunSync(const ChainOptions& o) {
    const char* action = "chain sync";
    if (o.all == !o.broker.shop.empty()) return UsageError(action, "--shop ID or --all");
    if (!o.all && !chain::ValidShopId(o.broker.shop))
        return UsageError(action, "--shop: not a shop id: " + o.broker.shop);
    ShopCollector collector;
    std::unique_ptr<chain::BrokerSession> session;
    if (int code = Connect(
            "sync", o,
            [&](const std::string& t, const std::string& p, bool) { collector.Take(t, p); },
            &session))
        return code;
    std::vector<std::string> shops, offline;
    if (o.all) {
        session->Subscribe(std::string(chain::kTopicRoot) + "+/online");
        for (const auto& shop : collector.Settled()) {
            // An online value that is missing or not a boolean puts the shop among the offline
            // ones, which are listed but not asked.
            const bool online = shop.second.online.is_boolean() && shop.second.online.get<bool>();
            (online ? shops : offline).push_back(shop.first);
        }
    } else {
        shops.push_back(o.broker.shop);
    }
    int asked = 0;
    // The request is not retained, unlike the items. A shop with an invalid id is skipped but
    // still counted in `shops`, so the comparison at the end then gives 1.
    for (const std::string& shop : shops)
        if (chain::ValidShopId(shop) &&
            session->Publish(chain::ShopTopic(shop, "cmd/sync"), "{}", false))
            ++asked;
    // Comes before Stop, so that requests still on their way are not cut off.
    const bool delivered = session->WaitDelivered(kConnectMilliseconds);
    session->Stop();
    std::printf("sync asked of %d shop%s", asked, asked == 1 ? "" : "s");
    if (!offline.empty()) {
        std::printf("; offline, not asked:");
        for (const std::string& shop : offline)
            std::printf(" %s", shop.c_str());
    }
    std::printf("\n");
    // With --all and no shop online, 0 asked equals 0 shops, so the result is 0 as long as the
    // delivery wait succeeds.
    return delivered && asked == static_cast<int>(shops.size()) ? 0 : 1;
}

#endif

// The exit codes told here are those that RunStatus and RunPublishItems return, so a change there
// needs one here.
const char kAbout[] =
    "Head office's view of the chain, through the chain's MQTT broker (as the user hq by\n"
    "default):\n"
    "  status                      every shop: online, last job, scales ok / failed / behind\n"
    "                              (failing shops first; exit 1 when one is failing)\n"
    "  publish-items --shop ID|--all FILE  checks the items file as 'check' does, publishes\n"
    "                              it to the shop or to every shop (retained: a shop that is\n"
    "                              away takes it when it comes back) and prints the answers\n"
    "                              (exit 0 accepted, 1 refused, 2 the file has errors, 3 no\n"
    "                              answer in time)\n"
    "  sync --shop ID | --all      asks a shop, or every online shop, to sync now\n";

// Lists the options of all three actions in one table, each marked with the actions it belongs to.
// It is built apart from ChainTable, so a new option has to be added in both. `o` only gives the
// entries something to point at.
void ChainHelp() {
    ChainOptions o;
    OptionTable table;
    AddBrokerOptions(table, &o.broker, false);
    table.push_back(Text("--shop", "ID", "the shop (publish-items, sync)", &o.broker.shop));
    table.push_back(Switch("--json", "status: every shop as JSON", &o.json));
    table.push_back(
        Switch("--extended", "publish-items: an extended items file (format 2)", &o.extended));
    table.push_back(Number("--wait-seconds", "S",
                           "publish-items: how long to wait for the answer (default 60)",
                           &o.waitSeconds, 1, 3600));
    table.push_back(Switch("--all",
                           "sync: every shop that is online; publish-items: every shop\nthe "
                           "broker knows",
                           &o.all));
    PrintHelp("chain", "status|publish-items|sync", kAbout, table,
              "docs/chain.md says how to set up the broker, its users and TLS.\n");
}

// Options are parsed before the MQTT client is looked for, so a usage error is reported the same
// way in a build without one.
int ChainRun(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return UsageError("chain", "status, publish-items or sync is needed");
    const std::string action = arguments[0];
    if (action != "status" && action != "publish-items" && action != "sync")
        return UsageError("chain", "not status, publish-items or sync: " + action);
    ChainOptions o;
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    const std::string command = "chain " + action;
    std::vector<std::string> operands;
    // Only publish-items takes an operand. It asks for one, and the `operands[0]` below relies on
    // the parse having succeeded.
    if (action == "publish-items") {
        if (int code = ParseWithOperands(command.c_str(), ChainTable(action, &o), rest, 1,
                                         "the items FILE", &operands))
            return code;
    } else if (int code = ParseOptions(command.c_str(), ChainTable(action, &o), rest)) {
        return code;
    }
#if defined(KESTROLAN_HAS_MQTT)
    std::string whyNot;
    // A build with MQTT support can still find its client unavailable at run time; that gives 2,
    // as does a build without the support.
    if (!chain::MqttClientAvailable(&whyNot)) {
        std::fprintf(stderr, "kestrolan %s: %s\n", command.c_str(), whyNot.c_str());
        return 2;
    }
    if (action == "status") return RunStatus(o);
    if (action == "publish-items") return RunPublishItems(o, operands[0]);
    return RunSync(o);
#else
    std::fprintf(stderr, "kestrolan %s: this build of kestrolan has no MQTT client\n",
                 command.c_str());
    return 2;
#endif
}

} // namespace

const Command kChainCommand = {"chain",
                               "head office: every shop's state, items to a shop, syncs, over "
                               "the chain's MQTT broker",
                               ChainRun, ChainHelp};

} // namespace cli

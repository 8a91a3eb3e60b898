// The chain's rules as plain functions: the hash head office names a file by, the broker's
// address, the topics, the items payload and its refusals, a job's summary, a shop's line of
// the status and the thinning of progress events.
#include <gtest/gtest.h>

#include "chain_rules.h"
#include "sha256.h"

namespace {

TEST(ChainHash, MatchesTheStandardVectorsAcrossBlockEdges) {
    struct Case {
        std::string data;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the block, a second one follows.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chain::Sha256Hex(c.data), c.hex) << c.data.size() << " bytes";
}

TEST(ChainBroker, UrlsGiveHostPortAndTlsOrAReason) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        bool tls;
    } cases[] = {
        {"mqtt://broker.example:1884", true, "broker.example", 1884, false},
        {"mqtts://broker.example", true, "broker.example", 8883, true},
        {"mqtt://10.0.0.5", true, "10.0.0.5", 1883, false},
        {"mqtts://[::1]:9883", true, "::1", 9883, true},
        {"http://broker:1883", false, "", 0, false},
        {"mqtt://:1883", false, "", 0, false},
        {"mqtt://broker:0", false, "", 0, false},
        {"mqtt://broker:70000", false, "", 0, false},
        {"mqtt://broker:12ab", false, "", 0, false},
        {"mqtt://user@broker:1883", false, "", 0, false},
        {"mqtt://broker:", false, "", 0, false},
        {"mqtts://[::1", false, "", 0, false},
    };
    for (const Case& c : cases) {
        chain::BrokerAddress address;
        std::string error;
        ASSERT_EQ(chain::ParseBrokerUrl(c.url, &address, &error), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(address.host, c.host) << c.url;
        EXPECT_EQ(address.port, c.port) << c.url;
        EXPECT_EQ(address.tls, c.tls) << c.url;
    }
}

TEST(ChainTopics, ShopIdsCannotReachIntoOtherTopicsAndTopicsSplitBack) {
    for (const char* good : {"s1", "shop-0042", "North_7", "a"})
        EXPECT_TRUE(chain::ValidShopId(good)) << good;
    for (const char* bad : {"", "a/b", "+", "#", "s 1", "hq", "caf\xc3\xa9"})
        EXPECT_FALSE(chain::ValidShopId(bad)) << bad;
    EXPECT_FALSE(chain::ValidShopId(std::string(65, 'x')));

    EXPECT_EQ(chain::ShopTopic("s1", "jobs/last"), "kestrolan/v1/s1/jobs/last");
    std::string shop, leaf;
    ASSERT_TRUE(chain::SplitShopTopic("kestrolan/v1/s1/items/status", &shop, &leaf));
    EXPECT_EQ(shop, "s1");
    EXPECT_EQ(leaf, "items/status");
    for (const char* other :
         {"kestrolan/v2/s1/state", "kestrolan/v1/s1", "kestrolan/v1//state", "kestrolan/v1/s1/"})
        EXPECT_FALSE(chain::SplitShopTopic(other, &shop, &leaf)) << other;
}

TEST(ChainItems, APayloadIsTakenOnlyWhenWholeAndItsHashIsTheFilesBytes) {
    // A byte above 127 (a code page's letter) travels as the character of its number.
    const std::string file = "1,1,2.50,CAF\xC9,1,3,,0,0,0,\r\n";
    chain::ItemsPayload items;
    std::string reason;
    ASSERT_TRUE(chain::ParseItemsPayload(chain::MakeItemsPayload(1, file), &items, &reason))
        << reason;
    EXPECT_EQ(items.content, file);
    EXPECT_EQ(items.sha256, chain::Sha256Hex(file));
    EXPECT_EQ(items.format, 1);

    const std::string sha = chain::Sha256Hex("x");
    struct Case {
        std::string payload;
        const char* reason;
    } refused[] = {
        {"not json", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {R"({"format":1,"content":"x"})", "not {"},
        {R"({"format":"1","sha256":")" + sha + R"(","content":"x"})", "not {"},
        {R"({"format":3,"sha256":")" + sha + R"(","content":"x"})", "unknown format 3"},
        {R"({"format":1,"sha256":")" + sha + R"(","content":"y"})", "does not match"},
        {R"({"format":1,"sha256":")" + chain::Sha256Hex("\xC4\x80") + R"(","content":"\u0100"})",
         "above U+00FF"},
        {std::string(chain::kMaxItemsPayloadBytes + 1, ' '), "too large"},
    };
    for (const Case& c : refused) {
        reason.clear();
        EXPECT_FALSE(chain::ParseItemsPayload(c.payload, &items, &reason)) << c.reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    // The hash is compared without regard to case.
    std::string upper = sha;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(chain::ParseItemsPayload(
        R"({"format":2,"sha256":")" + upper + R"(","content":"x"})", &items, &reason));
}

TEST(ChainItems, ARefusalByTheCheckCarriesItsFindingsBoundedAndTheirCount) {
    nlohmann::json check = {{"findings", nlohmann::json::array()}, {"errors", 60}, {"warnings", 1}};
    for (int i = 0; i < 61; ++i)
        check["findings"].push_back({{"severity", "error"}, {"line", i + 1}});
    const nlohmann::json status = chain::RefusedStatus("ab", "the check found errors", check);
    EXPECT_EQ(status["status"], "refused");
    EXPECT_EQ(status["sha256"], "ab");
    EXPECT_EQ(status["findings"].size(), chain::kMaxStatusFindings);
    EXPECT_EQ(status["errors"], 60);
    EXPECT_TRUE(chain::RefusedStatus("", "not a JSON object")["sha256"].is_null());

    EXPECT_TRUE(chain::CheckFoundErrors(check));
    EXPECT_FALSE(chain::CheckFoundErrors({{"findings", nlohmann::json::array()}, {"errors", 0}}));
    EXPECT_TRUE(chain::CheckFoundErrors(nlohmann::json())); // no answer of the checker
}

TEST(ChainState, AJobIsSummedUpPerScaleAndAShopIsFailingWhenAnythingIsWrong) {
    const nlohmann::json job = {
        {"id", 7},
        {"reason", "items from head office"},
        {"outcome", "failed"},
        {"result", "127.0.0.2"},
        {"report",
         {{"end", "2027-01-02T00:00:00.000Z"},
          {"scales",
           {{{"index", 0}, {"address", "127.0.0.1"}, {"outcome", "ok"}, {"total", 9}},
            {{"index", 1}, {"address", "127.0.0.2"}, {"outcome", "connect_failed"}}}}}}};
    const nlohmann::json summary = chain::JobSummary(job);
    EXPECT_EQ(summary["id"], 7);
    EXPECT_EQ(summary["scales"].size(), 2u);
    EXPECT_EQ(summary["scales"][1]["outcome"], "connect_failed");
    EXPECT_FALSE(summary["scales"][0].contains("total"));
    EXPECT_TRUE(chain::JobSummary(nullptr).is_null());

    const nlohmann::json state = {{"running", false},
                                  {"scales",
                                   {{{"last_outcome", "ok"}, {"items_behind", 0}},
                                    {{"last_outcome", "connect_failed"}, {"items_behind", 3}},
                                    {{"last_outcome", nullptr}, {"items_behind", nullptr}}}}};
    struct Case {
        const char* shop;
        chain::ShopTopics topics;
        bool failing;
    } cases[] = {
        {"down", {false, nullptr, nullptr}, true},
        {"failed", {true, state, summary}, true},
        {"quiet", {true, nullptr, nullptr}, false},
        {"never-seen", {nullptr, nullptr, nullptr}, true},
    };
    std::vector<nlohmann::json> lines;
    for (const Case& c : cases) {
        lines.push_back(chain::ShopSummary(c.shop, c.topics));
        EXPECT_EQ(lines.back()["failing"], c.failing) << c.shop;
    }
    EXPECT_EQ(lines[1]["scales"], 3);
    EXPECT_EQ(lines[1]["ok"], 1);
    EXPECT_EQ(lines[1]["failed"], 1);
    EXPECT_EQ(lines[1]["behind"], 1);
    EXPECT_EQ(lines[1]["last_job"]["id"], 7);
    chain::SortShopSummaries(&lines);
    std::vector<std::string> order;
    for (const auto& line : lines)
        order.push_back(line["shop"]);
    EXPECT_EQ(order, (std::vector<std::string>{"down", "failed", "never-seen", "quiet"}));
}

TEST(ChainEvents, ProgressKeepsEachScalesLastInPlaceAndEverythingElse) {
    const std::vector<chain::ChainEvent> events = {
        {1, "job_begun", R"({"id":3})"},
        {2, "progress", R"({"scale":0,"done":1})"},
        {3, "progress", R"({"scale":1,"done":1})"},
        {4, "progress", R"({"scale":0,"done":2})"},
        {5, "scale_finished", R"({"scale":1})"},
        {6, "progress", R"({"scale":0,"done":3})"},
    };
    std::vector<uint64_t> kept;
    for (const chain::ChainEvent& event : chain::CoalesceProgress(events))
        kept.push_back(event.number);
    EXPECT_EQ(kept, (std::vector<uint64_t>{1, 3, 5, 6}));
}

} // namespace

// The feed of a long job: a listener that joins while it runs gets the job's start and every
// scale's link, however many progress events came between.
#include <gtest/gtest.h>

#include <map>

#include "event_feed.h"

namespace serve_test {
namespace {

TEST(EventFeed, AListenerJoiningMidwayThroughALongJobGetsItsStartAndEveryScale) {
    serve::EventFeed feed(1000);
    feed.Publish("job_done", "{}"); // an earlier job's end: the first to go
    feed.MarkJobStart(feed.Last());
    feed.Publish("job_begun", "{\"id\":2}");
    feed.Publish("job_started", "{}");
    for (int scale = 0; scale < 48; ++scale)
        feed.Publish("connected", "{\"scale\":" + std::to_string(scale) + "}");
    // 48 scales of 5,000 registers: 100 progress events each.
    for (int percent = 1; percent <= 100; ++percent)
        for (int scale = 0; scale < 48; ++scale)
            feed.Publish("progress", "{\"scale\":" + std::to_string(scale) + "}");
    const uint64_t lastProgress = feed.Last();

    std::vector<serve::FeedEntry> entries;
    ASSERT_TRUE(feed.Wait(feed.StartOfListening(), 0, &entries));
    EXPECT_LE(entries.size(), 1000u);
    std::map<std::string, int> byType;
    for (const serve::FeedEntry& entry : entries)
        ++byType[entry.type];
    EXPECT_EQ(byType["job_begun"], 1);
    EXPECT_EQ(byType["job_started"], 1);
    EXPECT_EQ(byType["connected"], 48);
    EXPECT_EQ(byType["job_done"], 0);
    EXPECT_EQ(entries.front().type, "job_begun");
    EXPECT_EQ(entries.back().number, lastProgress) << "the newest progress is kept";
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1].number, entries[i].number);
}

} // namespace
} // namespace serve_test

// The events that the agent passes on to its listeners (server-sent events): the running job's
// events as the library gave them, and the agent's own (a job queued, a job done). Each gets a
// number; a listener asks for what came after the last number it saw. The feed keeps the last
// few thousand, and of the running job all but its oldest progress events, so a listener that
// joins mid-job gets the job's events from its start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "kestrolan.h"

namespace serve {

struct FeedEntry {
    uint64_t number = 0;
    std::string type; // "job_started", "progress"..., "job_queued", "job_done"
    std::string data; // one line of JSON
};

// The feed's type and JSON of one library event ("progress",
// {"scale":0,"master_address":1,"address":"...","done":5,"total":9,"code":0}).
FeedEntry EntryOfEvent(const KestrolanEvent& event);

// The entries as a server-sent event stream has them ("id: N\nevent: TYPE\ndata: JSON\n\n"
// each), or a comment line that keeps an idle stream open when there are none.
std::string EventStreamText(const std::vector<FeedEntry>& entries);

class EventFeed {
  public:
    explicit EventFeed(size_t keep = 4096) : keep_(keep) {}

    uint64_t Publish(const std::string& type, const std::string& data);
    // The number of the last entry published (0 before the first).
    uint64_t Last() const;
    // Where a new listener starts: just before the running job's first event, else Last().
    uint64_t StartOfListening() const;
    void MarkJobStart(uint64_t beforeFirst);
    void MarkJobEnd();
    // Waits up to `milliseconds` for entries after `after` and appends them to *entries.
    // False once the feed is closed.
    bool Wait(uint64_t after, int milliseconds, std::vector<FeedEntry>* entries);
    // Ends every wait, now and later: the agent is stopping.
    void Close();

  private:
    void DropOne();

    const size_t keep_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FeedEntry> entries_;
    uint64_t last_ = 0;
    uint64_t jobStart_ = 0;
    bool jobRunning_ = false;
    bool closed_ = false;
};

} // namespace serve

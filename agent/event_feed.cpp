/*
 * Turns library events into numbered entries and keeps a bounded queue of them for readers on
 * other threads. Publish numbers an entry and wakes the waiting readers; a reader passes Wait the
 * last number it saw, gets what is still kept after it, and renders that with EventStreamText. The
 * queue, the counter, the job marks and the closed flag share one mutex. Once closed, the feed
 * stays closed.
 */
#include "event_feed.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace serve {

namespace {

const char* EventType(int32_t kind) {
    switch (kind) {
    case KESTROLAN_EVENT_JOB_STARTED:
        return "job_started";
    case KESTROLAN_EVENT_CONNECTING:
        return "connecting";
    case KESTROLAN_EVENT_CONNECTED:
        return "connected";
    case KESTROLAN_EVENT_PROGRESS:
        return "progress";
    case KESTROLAN_EVENT_RETRY:
        return "retry";
    case KESTROLAN_EVENT_RECONNECT:
        return "reconnect";
    case KESTROLAN_EVENT_PASSED_OVER:
        return "passed_over";
    case KESTROLAN_EVENT_SCALE_FINISHED:
        return "scale_finished";
    case KESTROLAN_EVENT_JOB_FINISHED:
        return "job_finished";
    default:
        return "event";
    }
}

} // namespace

FeedEntry EntryOfEvent(const KestrolanEvent& event) {
    FeedEntry entry;
    entry.type = EventType(event.kind);
    nlohmann::json data = {{"kind", event.kind}, {"code", event.code}};
    // With a negative index the JSON holds only kind and code.
    if (event.scaleIndex >= 0) {
        data["scale"] = event.scaleIndex;
        data["master_address"] = event.masterAddress;
        // The host's address text is single bytes; the JSON writer needs UTF-8.
        std::string address;
        for (const char* c = event.ipAddress ? event.ipAddress : ""; *c; ++c) {
            unsigned char byte = static_cast<unsigned char>(*c);
            if (byte < 0x80) {
                address += *c;
            } else {
                // A byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
                // 0xA9.
                address += static_cast<char>(0xC0 | (byte >> 6));
                address += static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
        data["address"] = address;
        data["done"] = event.done;
        data["total"] = event.total;
    }
    // dump() without an indent writes one line and escapes line breaks inside strings, so the
    // entry fits a single data: field.
    entry.data = data.dump();
    return entry;
}

std::string EventStreamText(const std::vector<FeedEntry>& entries) {
    std::string text;
    for (const FeedEntry& entry : entries)
        text += "id: " + std::to_string(entry.number) + "\nevent: " + entry.type +
                "\ndata: " + entry.data + "\n\n";
    return text.empty() ? ": still here\n\n" : text;
}

uint64_t EventFeed::Publish(const std::string& type, const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    FeedEntry entry;
    entry.number = ++last_;
    entry.type = type;
    entry.data = data;
    entries_.push_back(std::move(entry));
    while (entries_.size() > keep_)
        DropOne();
    changed_.notify_all();
    return last_;
}

// Needs the mutex held and at least one entry. Erasing from the middle leaves gaps in the numbers
// but keeps them ascending, so a reader can take the last entry's number as its next start.
void EventFeed::DropOne() {
    // What came before the running job goes first; then the job's oldest progress, which later
    // progress and each scale's end stand for; so a listener that joins mid-job still gets
    // the job's start and every scale's link.
    if (!jobRunning_ || entries_.front().number <= jobStart_) {
        entries_.pop_front();
        return;
    }
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->type == "progress") {
            entries_.erase(it);
            return;
        }
    entries_.pop_front();
}

uint64_t EventFeed::Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

uint64_t EventFeed::StartOfListening() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // jobStart_ is the number before the job's first entry and Wait returns strictly later ones:
    // with 40 here, a new listener starts at 41.
    return jobRunning_ ? jobStart_ : last_;
}

void EventFeed::MarkJobStart(uint64_t beforeFirst) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobStart_ = beforeFirst;
    jobRunning_ = true;
}

void EventFeed::MarkJobEnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    jobRunning_ = false;
}

bool EventFeed::Wait(uint64_t after, int milliseconds, std::vector<FeedEntry>* entries) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [&] { return closed_ || last_ > after; });
    // Closing wins over entries still unread. A time-out is no failure: it returns true with
    // nothing appended.
    if (closed_) return false;
    for (const FeedEntry& entry : entries_)
        if (entry.number > after) entries->push_back(entry);
    return true;
}

void EventFeed::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

} // namespace serve

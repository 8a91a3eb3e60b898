#include "link_table.h"

#include <cstdint>
#include <map>
#include <vector>

#include "sync.h"

namespace wirexlinks {

namespace {

// Every register sent looks its link up here, so ten thousand workers would queue at one lock:
// the links are spread over shards, each with a lock of its own.
constexpr int kShards = 64;

struct Shard {
    wirexsync::Mutex lock;
    std::map<int, std::shared_ptr<Link>> links;
};

struct Table {
    Shard shards[kShards];
};

#if defined(_WIN32)
// At namespace scope on Windows: a function-local static's first-use guard would go through the
// threads runtime (see sync.h).
Table table;

Table& TheTable() {
    return table;
}
#else
// A function-local static elsewhere: its guard orders the table's construction before every
// thread's first use, also for thread checkers, which do not see the loader's own lock when two
// threads load the library at once.
Table& TheTable() {
    static Table table;
    return table;
}
#endif

// Handles are small numbers close together (Windows: multiples of four), spread by a
// multiplicative hash.
Shard& ShardOf(int handle) {
    uint32_t spread = static_cast<uint32_t>(handle) * 2654435761u;
    return TheTable().shards[(spread >> 16) % kShards];
}

} // namespace

void Add(int handle, std::shared_ptr<Link> link) {
    Shard& s = ShardOf(handle);
    wirexsync::Guard guard(s.lock);
    s.links[handle] = std::move(link);
}

std::shared_ptr<Link> Find(int handle) {
    Shard& s = ShardOf(handle);
    wirexsync::Guard guard(s.lock);
    auto it = s.links.find(handle);
    return it == s.links.end() ? nullptr : it->second;
}

std::shared_ptr<Link> Remove(int handle) {
    Shard& s = ShardOf(handle);
    wirexsync::Guard guard(s.lock);
    auto it = s.links.find(handle);
    if (it == s.links.end()) return nullptr;
    std::shared_ptr<Link> link = std::move(it->second);
    s.links.erase(it);
    return link;
}

void RemoveStale(bool (*stale)(const Link& link)) {
    std::vector<std::shared_ptr<Link>> gone; // released after the locks
    for (Shard& s : TheTable().shards) {
        wirexsync::Guard guard(s.lock);
        for (auto it = s.links.begin(); it != s.links.end();) {
            if (stale(*it->second)) {
                gone.push_back(std::move(it->second));
                it = s.links.erase(it);
            } else {
                ++it;
            }
        }
    }
}

} // namespace wirexlinks

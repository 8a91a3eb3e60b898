#include "link_table.h"

#include <map>
#include <vector>

#include "sync.h"

namespace wirexlinks {

namespace {

struct Table {
    wirexsync::Mutex lock;
    std::map<int, std::shared_ptr<Link>> links;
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

} // namespace

void Add(int handle, std::shared_ptr<Link> link) {
    Table& t = TheTable();
    wirexsync::Guard guard(t.lock);
    t.links[handle] = std::move(link);
}

std::shared_ptr<Link> Find(int handle) {
    Table& t = TheTable();
    wirexsync::Guard guard(t.lock);
    auto it = t.links.find(handle);
    return it == t.links.end() ? nullptr : it->second;
}

std::shared_ptr<Link> Remove(int handle) {
    Table& t = TheTable();
    wirexsync::Guard guard(t.lock);
    auto it = t.links.find(handle);
    if (it == t.links.end()) return nullptr;
    std::shared_ptr<Link> link = std::move(it->second);
    t.links.erase(it);
    return link;
}

void RemoveStale(bool (*stale)(const Link& link)) {
    Table& t = TheTable();
    std::vector<std::shared_ptr<Link>> gone; // released after the lock
    {
        wirexsync::Guard guard(t.lock);
        for (auto it = t.links.begin(); it != t.links.end();) {
            if (stale(*it->second)) {
                gone.push_back(std::move(it->second));
                it = t.links.erase(it);
            } else {
                ++it;
            }
        }
    }
}

} // namespace wirexlinks

#include "link_table.h"

#include <map>

#include "sync.h"

namespace wirexlinks {

namespace {

struct Table {
    wirexsync::Mutex lock;
    std::map<int, std::shared_ptr<Link>> links;
};

// At namespace scope: a function-local static's first-use guard would go through the threads
// runtime (see sync.h).
Table table;

Table& TheTable() {
    return table;
}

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

} // namespace wirexlinks

#include "link_table.h"

#include <map>
#include <mutex>

namespace wirexlinks {

namespace {

struct Table {
    std::mutex lock;
    std::map<int, std::shared_ptr<Link>> links;
};

Table& TheTable() {
    static Table table;
    return table;
}

} // namespace

void Add(int handle, std::shared_ptr<Link> link) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    t.links[handle] = std::move(link);
}

std::shared_ptr<Link> Find(int handle) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.links.find(handle);
    return it == t.links.end() ? nullptr : it->second;
}

std::shared_ptr<Link> Remove(int handle) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.links.find(handle);
    if (it == t.links.end()) return nullptr;
    std::shared_ptr<Link> link = std::move(it->second);
    t.links.erase(it);
    return link;
}

} // namespace wirexlinks

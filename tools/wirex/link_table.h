// The open links of the stand-in, by socket value. Many worker threads call the library at
// once, each with its own links; the table is the only state they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "net.h"

namespace wirexlinks {

enum class LinkKind { Client, Reception };

struct Link {
    LinkKind kind = LinkKind::Client;
    wirexnet::Socket socket = wirexnet::kNoSocket;
    // Reception links: StopReceiving asks a waiting (or the next) read to give up.
    std::atomic<bool> stopRequested{false};
    // Reception links: ServerCloseEx2 has ended the link; the socket value stays with its owner.
    std::atomic<bool> ended{false};
};

// Records a new link; a stale entry under the same socket value (a socket that its owner
// closed without telling us) is replaced.
void Add(int handle, std::shared_ptr<Link> link);
std::shared_ptr<Link> Find(int handle);
// Removes and returns the entry, null when there was none.
std::shared_ptr<Link> Remove(int handle);

} // namespace wirexlinks

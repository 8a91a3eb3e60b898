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
    // Client links: the connection, whose value the caller holds. Reception links: the sender's
    // connection once a read has taken it (kNoSocket before), owned by the link.
    wirexnet::Socket socket = wirexnet::kNoSocket;
    // Reception links: the listening socket, whose value is the caller's server handle and
    // which the caller closes; the sender it takes (any when 0) and how long to wait for it.
    wirexnet::Socket listener = wirexnet::kNoSocket;
    int port = 0;
    // Client links: the receive limit the socket has for the scale's answers (-1: none yet).
    int answerLimitMs = -1;
    uint32_t expectedSender = 0;
    int senderWaitSeconds = 0;
    // Reception links: StopReceiving asks a waiting (or the next) read to give up.
    std::atomic<bool> stopRequested{false};
    // Reception links: ServerCloseEx2 has ended the link; the socket value stays with its owner.
    std::atomic<bool> ended{false};

    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() {
        if (kind == LinkKind::Reception && socket != wirexnet::kNoSocket) wirexnet::Close(socket);
    }
};

// Records a new link; a stale entry under the same socket value (a socket that its owner
// closed without telling us) is replaced.
void Add(int handle, std::shared_ptr<Link> link);
std::shared_ptr<Link> Find(int handle);
// Removes and returns the entry, null when there was none.
std::shared_ptr<Link> Remove(int handle);
// Removes every entry for which stale(link) is true.
void RemoveStale(bool (*stale)(const Link& link));

} // namespace wirexlinks

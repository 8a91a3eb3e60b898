// The simulated scales: two listening ports each, one thread per port and one per link.
#include "scale_farm.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "frame.h"
#include "net.h"

namespace scalesim {

using wirexnet::Fault;
using wirexnet::Socket;

namespace {

// The step in which waiting loops look at the stop flag again; a larger value makes Stop slower.
constexpr int kSliceMs = 50;
constexpr uint8_t kGarbageAnswer = '?';
// The rest of a frame whose header has come must follow within this time.
constexpr int kFrameRestMs = 10000;

enum class LinkEnd { None, Close, Reset };

// With send false no byte goes out and the link stays open. The end is carried out after the byte
// has been sent.
struct Answer {
    bool send = false;
    uint8_t byte = 0;
    LinkEnd end = LinkEnd::None;
};

struct Listener {
    Socket socket = wirexnet::kNoSocket;
    int port = 0;
    bool listening = false;
};

// Shared by two acceptor threads and the link threads, which keep references to it; it is held by
// unique_ptr so that its address stays fixed while the list of scales grows.
struct Scale {
    ScaleSpec spec;
    ScaleEndpoint endpoint;
    uint32_t address = 0;
    Listener listeners[2];

    mutable std::mutex lock;
    std::condition_variable refusingNow;
    // Frames that got a final answer, accepted or rejected, counted over both ports and all links
    // of the scale. The next frame's number is this plus one.
    int finished = 0;
    std::map<int, int> retriesGiven;
    std::map<int, int> garbageGiven;
    ScaleCounts counts;
    std::FILE* journal = nullptr;
    bool refusing = false;
    // Raised once by each listener that has stopped listening; RefuseIfAsked waits for 2.
    int listenersRefusing = 0;
};

// Says whether frame `number` still has a planned answer of this kind left and uses one up. With 3
// mapped to 2 in wanted, the first two tries of frame 3 give true and the third gives false.
bool Given(std::map<int, int>& given, const std::map<int, int>& wanted, int number) {
    auto w = wanted.find(number);
    if (w == wanted.end() || given[number] >= w->second) return false;
    ++given[number];
    return true;
}

// What the scale answers to one register frame; accepted frames are journaled here, under
// the scale's lock, so that the journal's order is the order of the answers.
Answer Decide(Scale& scale, const wirexframe::Header& header, const uint8_t* payload, int port) {
    std::lock_guard<std::mutex> guard(scale.lock);
    const ScaleSpec& spec = scale.spec;
    int number = scale.finished + 1;
    Answer a;
    a.send = true;
    // A stalled frame does not advance finished, so the number stays the same and later frames
    // stall too.
    if (spec.stallFrom > 0 && number >= spec.stallFrom) {
        ++scale.counts.stalled;
        a.send = false;
    } else if (Given(scale.retriesGiven, spec.retry, number)) {
        ++scale.counts.retried;
        a.byte = wirexframe::kRetry;
    } else if (Given(scale.garbageGiven, spec.garbage, number)) {
        ++scale.counts.retried;
        a.byte = kGarbageAnswer;
    } else if (spec.reject.count(number) || spec.badLength.count(number)) {
        ++scale.finished;
        ++scale.counts.rejected;
        a.byte = spec.reject.count(number) ? wirexframe::kRejected : wirexframe::kBadLength;
    } else {
        static const char kHex[] = "0123456789ABCDEF";
        // Room for a prefix of up to 31 characters, two hex digits per byte and the newline. It
        // relies on header.length being at most kMaxPayload.
        char line[32 + 2 * wirexframe::kMaxPayload + 2];
        int n = std::snprintf(line, 32, "%d %u %d ", port, static_cast<unsigned>(header.rangeMode),
                              header.length);
        for (int i = 0; i < header.length; ++i) {
            // High half first: byte 0x4F is written as "4F".
            line[n++] = kHex[payload[i] >> 4];
            line[n++] = kHex[payload[i] & 15];
        }
        line[n++] = '\n';
        std::fwrite(line, 1, static_cast<size_t>(n), scale.journal);
        // Flushed per frame, so a reader of the file finds the line before the sender gets its
        // answer.
        std::fflush(scale.journal);
        ++scale.finished;
        ++scale.counts.accepted;
        a.byte = wirexframe::kAccepted;
        // Looked at for accepted frames alone: a frame number that is rejected does not end the
        // link. If both settings name the same number, the reset wins.
        if (spec.closeAfter == number) a.end = LinkEnd::Close;
        if (spec.resetAfter == number) a.end = LinkEnd::Reset;
    }
    return a;
}

} // namespace

struct ScaleFarm::Impl {
    FarmOptions options;
    std::vector<std::unique_ptr<Scale>> scales;
    std::vector<ScaleEndpoint> endpoints;
    std::atomic<bool> stopping{false};
    bool started = false;
    bool stopped = false;
    std::vector<std::thread> acceptors;
    std::mutex linksLock;
    std::vector<std::thread> links;

    // Static, so that it can be passed as a plain function with the Impl as its context; it lets a
    // receive give up when the farm stops.
    static bool StillRunning(void* context) {
        return !static_cast<Impl*>(context)->stopping.load();
    }

    // Before a link ends on purpose, its scale stops listening when asked to refuse
    // reconnections, so that the sender's next connect is refused for certain.
    void RefuseIfAsked(Scale& scale) {
        if (!scale.spec.refuseReconnect) return;
        std::unique_lock<std::mutex> guard(scale.lock);
        scale.refusing = true;
        // Both acceptors must have closed their listening sockets before the link ends. The wait
        // releases scale.lock, which StopListening needs to count itself, and runs in slices
        // because Stop does not notify this condition.
        while (scale.listenersRefusing < 2 && !stopping)
            scale.refusingNow.wait_for(guard, std::chrono::milliseconds(kSliceMs));
    }

    void Drain(Socket s) {
        while (!stopping) {
            if (wirexnet::WaitReadable(s, kSliceMs) != wirexnet::Ready::Yes) continue;
            int n = wirexnet::Peek(s);
            if (n == 0 || n == -2) return;
            wirexnet::Discard(s);
        }
    }

    // The delay of a slow scale, in short steps so that a stop does not wait for it.
    bool WaitBeforeAnswer(const ScaleSpec& spec) {
        if (spec.delayMs == 0 && spec.jitterMs == 0) return true;
        static thread_local std::minstd_rand random(std::random_device{}());
        // The jitter adds 0 to jitterMs, both included. A total of 120 ms is slept as 50, 50 and
        // 20. The generator is per thread, so links need no lock for it.
        int left =
            spec.delayMs + (spec.jitterMs ? static_cast<int>(random() % (spec.jitterMs + 1u)) : 0);
        while (left > 0 && !stopping) {
            const int step = left < 50 ? left : 50;
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
            left -= step;
        }
        return !stopping;
    }

    // Runs on the link's own thread and owns the socket. The breaks lead to the Close at the end;
    // the paths that abort return without reaching it.
    void ServeLink(Scale& scale, Socket s, int port) {
        uint8_t head[wirexframe::kHeaderSize];
        uint8_t payload[wirexframe::kMaxPayload];
        int received = 0;
        while (!stopping) {
            if (wirexnet::ReceiveAll(s, head, sizeof head, -1, &received, StillRunning, this) !=
                Fault::None)
                break;
            wirexframe::Header header;
            if (!wirexframe::ReadHeader(head, &header)) {
                wirexnet::Abort(s);
                return;
            }
            // An end-of-transmission header gets no payload read and no answer; the link stays
            // open for the next frame.
            if (header.kind == wirexframe::kEndOfTransmission) continue;
            if (wirexnet::ReceiveAll(s, payload, header.length, wirexnet::NowMs() + kFrameRestMs,
                                     &received, StillRunning, this) != Fault::None)
                break;
            // The frame is decided and journaled before the delay, so a stop during the delay can
            // leave a journaled frame without an answer.
            Answer a = Decide(scale, header, payload, port);
            if (a.send && !WaitBeforeAnswer(scale.spec)) break;
            if (a.send && wirexnet::SendAll(s, &a.byte, 1, kFrameRestMs) != Fault::None) break;
            if (a.end == LinkEnd::Close) {
                RefuseIfAsked(scale);
                // An orderly close; what the sender still sends is read and dropped, so that
                // it sees the close and not a reset.
                wirexnet::ShutdownSend(s);
                Drain(s);
                break;
            }
            if (a.end == LinkEnd::Reset) {
                RefuseIfAsked(scale);
                wirexnet::Abort(s);
                return;
            }
        }
        wirexnet::Close(s);
    }

    // Runs on the acceptor thread that uses this listener, so the socket is not replaced under a
    // running accept. Links accepted earlier have their own sockets and go on.
    void StopListening(Scale& scale, Listener& l) {
        wirexnet::Close(l.socket);
        l.listening = false;
        // Hold the port without listening: connects to it are refused.
        l.socket = wirexnet::OpenTcp();
        if (l.socket != wirexnet::kNoSocket &&
            wirexnet::Bind(l.socket, scale.address, l.port, true) != Fault::None) {
            wirexnet::Close(l.socket);
            l.socket = wirexnet::kNoSocket;
        }
        std::lock_guard<std::mutex> guard(scale.lock);
        // Counted even when the port could not be taken again, as RefuseIfAsked would otherwise
        // wait until the farm stops.
        ++scale.listenersRefusing;
        scale.refusingNow.notify_all();
    }

    void Accept(Scale& scale, Listener& l) {
        while (!stopping) {
            bool refusing;
            {
                // Copied in a short block because StopListening takes the same lock, which is not
                // recursive.
                std::lock_guard<std::mutex> guard(scale.lock);
                refusing = scale.refusing;
            }
            if (refusing && l.listening) StopListening(scale, l);
            if (!l.listening) {
                wirexnet::SleepMs(kSliceMs);
                continue;
            }
            Fault f = Fault::None;
            Socket s = wirexnet::AcceptWithin(l.socket, kSliceMs, &f);
            if (s == wirexnet::kNoSocket) continue;
            {
                std::lock_guard<std::mutex> guard(scale.lock);
                ++scale.counts.connections;
            }
            // Both acceptors of every scale add to this list. A finished link's thread stays in it
            // until Stop joins it.
            std::lock_guard<std::mutex> guard(linksLock);
            links.emplace_back([this, &scale, s, port = l.port] { ServeLink(scale, s, port); });
        }
    }
};

// Folder "out", address "A" and port 9000 give "out/scale_A_9000.journal".
std::string JournalPath(const std::string& folder, const std::string& address, int rxPort) {
    return folder + "/scale_" + address + "_" + std::to_string(rxPort) + ".journal";
}

ScaleFarm::ScaleFarm(FarmOptions options) : impl_(new Impl) {
    impl_->options = std::move(options);
}

ScaleFarm::~ScaleFarm() {
    Stop();
}

bool ScaleFarm::Start(std::string* error) {
    Impl& m = *impl_;
    if (m.started) return true;
    if (!wirexnet::Startup()) {
        *error = "no network";
        return false;
    }
    std::error_code ignored;
    std::filesystem::create_directories(m.options.journalDir, ignored);
    for (const ScaleSpec& spec : m.options.scales) {
        auto scale = std::make_unique<Scale>();
        scale->spec = spec;
        if (!wirexnet::ParseAddress(spec.address.c_str(), &scale->address)) {
            *error = "bad address " + spec.address;
            return false;
        }
        int wanted[2] = {spec.rxPort, spec.txPort};
        for (int i = 0; i < 2; ++i) {
            Listener& l = scale->listeners[i];
            l.socket = wirexnet::OpenTcp();
            if (l.socket == wirexnet::kNoSocket ||
                wirexnet::Bind(l.socket, scale->address, wanted[i], true) != Fault::None ||
                (!spec.refuse && !wirexnet::Listen(l.socket))) {
                *error = "cannot take " + spec.address + ":" + std::to_string(wanted[i]);
                wirexnet::Close(l.socket);
                l.socket = wirexnet::kNoSocket;
                // Kept in the list although the start failed, so that Stop finds and closes the
                // sockets this scale has already opened.
                m.scales.push_back(std::move(scale));
                return false;
            }
            // Read back from the socket, so that the endpoint, the journal name and a later bind
            // in StopListening use the port really taken.
            l.port = wirexnet::LocalPort(l.socket);
            // A scale with refuse set holds its ports without listening; its acceptors then just
            // sleep until the stop.
            l.listening = !spec.refuse;
        }
        scale->endpoint.address = spec.address;
        scale->endpoint.rxPort = scale->listeners[0].port;
        scale->endpoint.txPort = scale->listeners[1].port;
        scale->endpoint.journal =
            JournalPath(m.options.journalDir, spec.address, scale->endpoint.rxPort);
        // Mode "wb" empties a journal left under the same name by an earlier run.
        scale->journal = std::fopen(scale->endpoint.journal.c_str(), "wb");
        if (!scale->journal) {
            *error = "cannot write " + scale->endpoint.journal;
            m.scales.push_back(std::move(scale));
            return false;
        }
        m.endpoints.push_back(scale->endpoint);
        m.scales.push_back(std::move(scale));
    }
    // Threads start after all scales are set up, so a failed start leaves none running.
    m.started = true;
    for (auto& scale : m.scales) {
        for (Listener& l : scale->listeners) {
            Scale* s = scale.get();
            Listener* pl = &l;
            m.acceptors.emplace_back([&m, s, pl] { m.Accept(*s, *pl); });
        }
    }
    return true;
}

void ScaleFarm::Stop() {
    Impl& m = *impl_;
    // Makes a second call harmless, such as the destructor's after an explicit Stop. The flag has
    // no lock, so calls must not overlap.
    if (m.stopped) return;
    m.stopped = true;
    m.stopping = true;
    // The order matters: acceptors are joined first, so no link can be added afterwards; then the
    // links, which write to the journals; the files and listening sockets are closed last.
    for (std::thread& t : m.acceptors)
        t.join();
    m.acceptors.clear();
    std::vector<std::thread> links;
    {
        std::lock_guard<std::mutex> guard(m.linksLock);
        links.swap(m.links);
    }
    for (std::thread& t : links)
        t.join();
    for (auto& scale : m.scales) {
        for (Listener& l : scale->listeners)
            wirexnet::Close(l.socket);
        if (scale->journal) std::fclose(scale->journal);
        scale->journal = nullptr;
    }
}

const std::vector<ScaleEndpoint>& ScaleFarm::Endpoints() const {
    return impl_->endpoints;
}

// The index follows the order of the scales in the options; at() throws std::out_of_range for one
// that does not exist. The counts are copied under the lock, so they belong together.
ScaleCounts ScaleFarm::Counts(size_t scale) const {
    const Scale& s = *impl_->scales.at(scale);
    std::lock_guard<std::mutex> guard(s.lock);
    return s.counts;
}

std::string ScaleFarm::Summary() const {
    std::string out;
    // Each scale is read under its own lock in turn, so with links still running the lines are not
    // from one moment.
    for (size_t i = 0; i < impl_->endpoints.size(); ++i) {
        const ScaleEndpoint& e = impl_->endpoints[i];
        ScaleCounts c = Counts(i);
        char line[200];
        std::snprintf(line, sizeof line,
                      "scale %s:%d:%d accepted %d retried %d rejected %d stalled %d "
                      "connections %d\n",
                      e.address.c_str(), e.rxPort, e.txPort, c.accepted, c.retried, c.rejected,
                      c.stalled, c.connections);
        out += line;
    }
    return out;
}

} // namespace scalesim

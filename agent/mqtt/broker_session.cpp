/*
 * Holds one MQTT connection through the mosquitto library and reports what becomes of it. Start
 * prepares the client and launches a connector thread, which retries until a link stands and then
 * hands over to the library's network thread. The library's callbacks update counters and flags
 * under mutex_ and signal changed_, on which WaitConnected and WaitDelivered sleep. A will has to
 * be set before Start, and Stop ends both threads before the client may be destroyed.
 */
#include "broker_session.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "agent_files.h"
#include "mosquitto_library.h"

namespace chain {

namespace {

// At least once: the broker acknowledges each publish, and WaitDelivered counts on these
// acknowledgements.
constexpr int kQos = 1;
constexpr unsigned kReconnectMinSeconds = 1;
constexpr unsigned kReconnectMaxSeconds = 30;

// The bound library: only called where a client was made, which needs it.
const MosquittoLibrary& Lib() {
    return *Mosquitto();
}

} // namespace

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
    std::string text;
    if (!serve::ReadWholeFile(path, &text)) {
        *error = "cannot read the password file " + path;
        return false;
    }
#if !defined(_WIN32)
    struct stat info;
    // The mask covers all rights of group and others: 0600 & 077 is 0 and passes, 0640 & 077 is
    // 040 and is refused.
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        *error = "the password file " + path + " may be read by others: chmod 600 it";
        return false;
    }
#endif
    // Cuts at the first CR or LF, so both kinds of line ending work. Without one, end is npos and
    // substr takes the whole text.
    const size_t end = text.find_first_of("\r\n");
    *password = text.substr(0, end);
    if (password->empty()) {
        *error = "the password file " + path + " holds no password on its first line";
        return false;
    }
    return true;
}

bool MqttClientAvailable(std::string* whyNot) {
    return Mosquitto(whyNot) != nullptr;
}

BrokerSession::BrokerSession(BrokerOptions options) : options_(std::move(options)) {}

BrokerSession::~BrokerSession() {
    // Stop comes first because the connector and network threads use the client until they have
    // ended.
    Stop();
    if (client_) Lib().destroy(client_);
}

// The will travels in the connect packet, so it must be set before the first connection. That is
// why the client may be made here already; Start then reuses it. Without the library nothing
// happens here, and Start reports the reason.
void BrokerSession::SetWill(const std::string& topic, const std::string& payload, bool retained) {
    // A null id lets the library make one up, which it permits only with a clean session (the
    // true). The last argument comes back as self in the callbacks.
    if (!client_ && Mosquitto())
        client_ = Lib().create(options_.clientId.empty() ? nullptr : options_.clientId.c_str(),
                               true, this);
    if (client_)
        Lib().will_set(client_, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                       kQos, retained);
}

bool BrokerSession::Start(MessageHandler message, ConnectHandler connected, std::string* error) {
    if (!ParseBrokerUrl(options_.url, &address_, error)) return false;
    if (!Mosquitto(error)) return false;
    if (!client_)
        client_ = Lib().create(options_.clientId.empty() ? nullptr : options_.clientId.c_str(),
                               true, this);
    if (!client_) {
        *error = "cannot make an MQTT client";
        return false;
    }
    // Handlers and callbacks are in place before the connector thread starts, so the first answer
    // or message already finds them.
    message_ = std::move(message);
    connectedHandler_ = std::move(connected);
    Lib().int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    Lib().connect_callback_set(client_, &BrokerSession::OnConnect);
    Lib().disconnect_callback_set(client_, &BrokerSession::OnDisconnect);
    Lib().message_callback_set(client_, &BrokerSession::OnMessage);
    Lib().publish_callback_set(client_, &BrokerSession::OnPublish);
    // With the exponential flag set, later reconnects back off from 1 second up to 30, the same
    // bounds that ConnectFirst uses.
    Lib().reconnect_delay_set(client_, kReconnectMinSeconds, kReconnectMaxSeconds, true);
    if (!options_.user.empty() &&
        Lib().username_pw_set(client_, options_.user.c_str(),
                              options_.password.empty() ? nullptr : options_.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        *error = "the MQTT user or password is not accepted by the client library";
        return false;
    }
    if (address_.tls) {
        // No CA given: the system's store (libmosquitto's default paths of OpenSSL).
        const int code = options_.caFile.empty()
                             ? Lib().int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                             : Lib().tls_set(client_, options_.caFile.c_str(), nullptr, nullptr,
                                             nullptr, nullptr);
        if (code != MOSQ_ERR_SUCCESS) {
            *error = std::string("TLS: ") + Lib().strerror(code);
            return false;
        }
    }
    // The first connection is made on a thread of the session's own, blocking (TLS handshake
    // included), and tried again until it works: the library's own first try without blocking
    // spins on a TLS link that the broker's host refused. Once connected, the library's network
    // thread keeps the link and makes it again after a broker that went away.
    started_ = true;
    // Success means only that the attempt is under way; WaitConnected tells how it went. On the
    // failing paths above started_ stays false, so Stop has no thread to end.
    connector_ = std::thread(&BrokerSession::ConnectFirst, this);
    return true;
}

void BrokerSession::ConnectFirst() {
    unsigned delay = kReconnectMinSeconds;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // The lock is released while connect blocks; otherwise Stop, the waits and the callbacks
        // would hang on mutex_ for as long.
        lock.unlock();
        int code =
            Lib().connect(client_, address_.host.c_str(), address_.port, options_.keepaliveSeconds);
        // errno is read right after connect, before another call can change it.
        const std::string why =
            code == MOSQ_ERR_ERRNO ? std::strerror(errno) : std::string(Lib().strerror(code));
        // From here the library's network thread reads the broker's answer, which arrives in
        // OnConnect. A loop that fails to start counts as a failed try.
        if (code == MOSQ_ERR_SUCCESS) code = Lib().loop_start(client_);
        lock.lock();
        if (code == MOSQ_ERR_SUCCESS) {
            looping_ = true;
            return;
        }
        // Only the first failure counts as an answer. It releases WaitConnected with a reason
        // while the tries go on.
        if (answers_ == 0) {
            ++answers_;
            lostBeforeAnswer_ = why.empty() ? "no link" : why;
        }
        changed_.notify_all();
        // Stop sets stopping_ and signals, which cuts the pause short. Other signals leave it
        // running because the predicate is still false.
        changed_.wait_for(lock, std::chrono::seconds(delay), [&] { return stopping_; });
        // Pauses run 1, 2, 4, 8, 16 and then 30 seconds: 16 doubled is 32, above the maximum.
        delay = delay * 2 > kReconnectMaxSeconds ? kReconnectMaxSeconds : delay * 2;
    }
}

// Waits for the first answer of any kind, not for success. answers_ is not reset, so once there
// has been one, a call returns at once with the present state.
bool BrokerSession::WaitConnected(int milliseconds, std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return answers_ > 0; });
    if (connected_) return true;
    if (answers_ == 0)
        *error = "no answer from the broker at " + options_.url;
    else if (!lostBeforeAnswer_.empty())
        *error = "no link to " + options_.url + " (" + lostBeforeAnswer_ +
                 (address_.tls ? "; is --mqtt-ca the CA of the broker's certificate?)" : ")");
    else
        *error =
            std::string("the broker refused the connection: ") + Lib().connack_string(lastAnswer_);
    return false;
}

// True means that the library took the request, not that the broker granted it. With a clean
// session the broker forgets subscriptions when the link ends, so they have to be made again after
// each connect.
bool BrokerSession::Subscribe(const std::string& pattern) {
    return client_ && Lib().subscribe(client_, nullptr, pattern.c_str(), kQos) == MOSQ_ERR_SUCCESS;
}

bool BrokerSession::Publish(const std::string& topic, const std::string& payload, bool retained) {
    if (!client_ || !connected_) return false;
    // Counted before the call: its acknowledgement may come on the network thread before the
    // call returns. The library's own lock is never taken under ours.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++sent_;
    }
    const int code =
        Lib().publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), kQos, retained);
    if (code == MOSQ_ERR_SUCCESS) return true;
    {
        // Takes the count back, as no acknowledgement will come for this message and WaitDelivered
        // would wait for it in vain.
        std::lock_guard<std::mutex> lock(mutex_);
        --sent_;
    }
    changed_.notify_all();
    return false;
}

bool BrokerSession::WaitDelivered(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A lost link ends the wait too, hence the second comparison: with 5 sent and 3 acknowledged
    // when the link drops, the result is false.
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        return delivered_ >= sent_ || !connected_;
    }) && delivered_ >= sent_;
}

void BrokerSession::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (!started_) return;
    started_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // After the join the connector can no longer start the loop, so looping_ is final when it is
    // read below. A connect still in progress is waited for.
    if (connector_.joinable()) connector_.join();
    if (looping_) {
        // The order matters: loop_stop without force waits for the network thread, which ends only
        // after a disconnect.
        Lib().disconnect(client_);
        Lib().loop_stop(client_, false);
        looping_ = false;
    }
    connected_ = false;
}

// Runs for the first connection and for every later reconnect; code 0 means accepted, and other
// values are kept for WaitConnected's error text.
void BrokerSession::OnConnect(mosquitto*, void* self, int code) {
    auto* session = static_cast<BrokerSession*>(self);
    {
        std::lock_guard<std::mutex> lock(session->mutex_);
        ++session->answers_;
        session->lastAnswer_ = code;
        session->connected_ = code == 0;
        // Publishes of the session before are not counted: the broker may never ack them.
        session->delivered_ = session->sent_;
    }
    session->changed_.notify_all();
    // Called after the lock is released, because Publish takes mutex_ and a handler that publishes
    // would deadlock.
    if (code == 0 && session->connectedHandler_) session->connectedHandler_();
}

void BrokerSession::OnDisconnect(mosquitto*, void* self, int code) {
    auto* session = static_cast<BrokerSession*>(self);
    {
        std::lock_guard<std::mutex> lock(session->mutex_);
        session->connected_ = false;
        // A link lost before the broker's answer answers the first wait too.
        if (session->answers_ == 0) {
            ++session->answers_;
            session->lostBeforeAnswer_ = Lib().strerror(code);
        }
    }
    // Wakes WaitDelivered as well, which gives up once the link is gone.
    session->changed_.notify_all();
}

void BrokerSession::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* session = static_cast<BrokerSession*>(self);
    if (!session->message_ || !message || !message->topic) return;
    // Built with an explicit length because a payload may hold zero bytes and has no terminator to
    // rely on; a null payload gives an empty string.
    const std::string payload(static_cast<const char*>(message->payload),
                              message->payload ? static_cast<size_t>(message->payloadlen) : 0);
    // Runs in the library's callback without mutex_ held, so the handler may publish, but a slow
    // one holds up further network traffic.
    session->message_(message->topic, payload, message->retain);
}

void BrokerSession::OnPublish(mosquitto*, void* self, int) {
    auto* session = static_cast<BrokerSession*>(self);
    {
        std::lock_guard<std::mutex> lock(session->mutex_);
        // At this QoS the callback comes with the broker's acknowledgement, not merely once the
        // message was sent.
        ++session->delivered_;
    }
    session->changed_.notify_all();
}

} // namespace chain

// One connection to the chain's MQTT broker through libmosquitto, for the shop's agent and for
// head office's commands: a user and password, TLS for mqtts:// (the system's or a given CA),
// a will, and its own network thread that reconnects after a broker that went away (one to 30
// seconds apart). Handlers run on that thread and must not block for long.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "chain_rules.h"

struct mosquitto;
struct mosquitto_message;

namespace chain {

struct BrokerOptions {
    std::string url;      // mqtt://host:port or mqtts://host:port
    std::string user;     // a shop's is its shop id; head office's "hq"
    std::string password; // from the password file
    std::string caFile;   // mqtts: the CA that signed the broker's certificate ("" system's)
    int keepaliveSeconds = kDefaultKeepaliveSeconds;
    std::string clientId; // "" the broker's choice
};

// The password: the file's first line. False with a message when it cannot be read, holds no
// password, or (POSIX) may be read by others than its owner, as the agent's token file.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

// Whether the MQTT client library is there (Linux loads it on first use); false with a message
// naming the package to install.
bool MqttClientAvailable(std::string* whyNot);

class BrokerSession {
  public:
    using MessageHandler =
        std::function<void(const std::string& topic, const std::string& payload, bool retained)>;
    using ConnectHandler = std::function<void()>;

    explicit BrokerSession(BrokerOptions options);
    ~BrokerSession();
    BrokerSession(const BrokerSession&) = delete;
    BrokerSession& operator=(const BrokerSession&) = delete;

    // What the broker publishes for this session when it loses it without a goodbye.
    void SetWill(const std::string& topic, const std::string& payload, bool retained);
    // Starts the network thread, which connects (and reconnects) on its own; `connected` runs
    // after each connection is accepted (subscribe and republish there).
    bool Start(MessageHandler message, ConnectHandler connected, std::string* error);
    // Waits for the first answer of the broker: true when it accepted the connection.
    bool WaitConnected(int milliseconds, std::string* error);
    bool Connected() const { return connected_; }

    bool Subscribe(const std::string& pattern);
    // QoS 1. False when not connected (the caller republishes on the next connection).
    bool Publish(const std::string& topic, const std::string& payload, bool retained);
    // Waits until the broker has acknowledged every publish made so far.
    bool WaitDelivered(int milliseconds);
    // Says goodbye (no will) and ends the network thread.
    void Stop();

  private:
    void ConnectFirst();
    static void OnConnect(mosquitto*, void* self, int code);
    static void OnDisconnect(mosquitto*, void* self, int code);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);

    const BrokerOptions options_;
    BrokerAddress address_;
    mosquitto* client_ = nullptr;
    MessageHandler message_;
    ConnectHandler connectedHandler_;
    std::atomic<bool> connected_{false};
    bool started_ = false;
    std::thread connector_; // the first connection

    std::mutex mutex_;
    std::condition_variable changed_;
    int answers_ = 0;              // connection answers seen
    int lastAnswer_ = -1;          // the last CONNACK code
    std::string lostBeforeAnswer_; // why the first link failed before any CONNACK
    bool stopping_ = false;
    bool looping_ = false; // the library's network thread runs
    int64_t sent_ = 0;     // publishes made
    int64_t delivered_ = 0;
};

} // namespace chain

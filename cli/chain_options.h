// The broker options that "serve" (the shop's side) and "chain" (head office's) share, and the
// chain link that "serve --mqtt" runs beside the agent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "options.h"

namespace platform {
class Profile;
}
namespace serve {
class Agent;
}
namespace chain {
struct BrokerOptions;
}

namespace cli {

struct BrokerCommandOptions {
    std::string url;          // --mqtt
    std::string user;         // --mqtt-user
    std::string passwordFile; // --mqtt-password-file
    std::string caFile;       // --mqtt-ca
    std::string keepalive;    // --mqtt-keepalive, seconds
    std::string shop;         // --shop
};

// The options of the table; `forServe`: with their keys of the INI's [config] in the help, and
// --shop among them.
void AddBrokerOptions(OptionTable& table, BrokerCommandOptions* options, bool forServe);
// The serve options not given on the command line, from the INI's [config] (mqtt, shop,
// mqtt_user, mqtt_password_file, mqtt_ca, mqtt_keepalive).
void FillBrokerOptionsFromIni(const platform::Profile& ini, BrokerCommandOptions* options);

// The options of a connection, the password read from its file; false with a message for a
// bad URL, keepalive or password file. (Builds with MQTT only.)
bool BrokerOptionsOf(const BrokerCommandOptions& given, chain::BrokerOptions* broker,
                     std::string* error);

// The chain link of a running agent: nothing when --mqtt is not given.
class ServeChainLink {
  public:
    ServeChainLink();
    ~ServeChainLink();
    // The options alone (URL, shop, keepalive, password file), before anything starts.
    static bool Check(const BrokerCommandOptions& options, std::string* error);
    // With --mqtt: whether the MQTT client library is there (Linux loads it only for the chain);
    // false with a message naming the package to install.
    static bool ClientLibraryThere(const BrokerCommandOptions& options, std::string* error);
    // Checks the options and connects out (in the background: a broker that is away is tried
    // again). False with a message for options that cannot work.
    bool Start(serve::Agent& agent, const BrokerCommandOptions& options, std::string* error);
    void Stop();
    // For the start message: "" when there is no link.
    std::string Description() const;

  private:
    struct Link;
    std::unique_ptr<Link> link_;
};

} // namespace cli

/*
 * One table of broker options serves the command line and the INI alike: each row ties a flag and
 * an INI key to the string member it fills. The values stay plain text until the options of a
 * connection are built, where the keepalive becomes a number, the password is read and the URL is
 * parsed. Starting the link runs those checks first, then creates the link object, and keeps it
 * only when the link itself started. In a build without KESTROLAN_HAS_MQTT the class keeps the
 * same methods, but a given URL is refused by the check, so no link is ever created.
 */
#include "chain_options.h"

#include <cerrno>
#include <cstdlib>

#include "agent/agent.h"
#include "agent/agent_files.h"
#include "platform/platform.h"
#if defined(KESTROLAN_HAS_MQTT)
#include "agent/mqtt/agent_adapter.h"
#include "agent/mqtt/chain_link.h"
#endif

namespace cli {

namespace {

struct BrokerOption {
    const char* name;
    const char* value;
    const char* iniKey;
    const char* help;
    // A pointer to member, not to a string, so that the one constant table works for whichever
    // BrokerCommandOptions object the caller passes.
    std::string BrokerCommandOptions::*target;
    // Leaves the row out of the option table unless it is built for serve; filling from the INI
    // does not look at it.
    bool serveOnly;
};
const BrokerOption kBrokerOptions[] = {
    {"--mqtt", "URL", "mqtt", "the chain's broker: mqtt://HOST:PORT, or mqtts://HOST:PORT with TLS",
     &BrokerCommandOptions::url, false},
    {"--shop", "ID", "shop", "this shop's id in the chain (letters, digits, '-', '_')",
     &BrokerCommandOptions::shop, true},
    {"--mqtt-user", "USER", "mqtt_user", "the broker's user (default: the shop's id; hq for chain)",
     &BrokerCommandOptions::user, false},
    {"--mqtt-password-file", "FILE", "mqtt_password_file",
     "the user's password, on the first line of a file only its owner\ncan read",
     &BrokerCommandOptions::passwordFile, false},
    {"--mqtt-ca", "FILE", "mqtt_ca",
     "the CA certificate of an mqtts:// broker (default: the system's)",
     &BrokerCommandOptions::caFile, false},
    {"--mqtt-keepalive", "SECONDS", "mqtt_keepalive",
     "seconds between the link's signs of life (5 to 3600, default 30); the\nbroker says the "
     "shop offline after one and a half of them",
     &BrokerCommandOptions::keepalive, false},
};

} // namespace

void AddBrokerOptions(OptionTable& table, BrokerCommandOptions* options, bool forServe) {
    for (const BrokerOption& option : kBrokerOptions) {
        if (option.serveOnly && !forServe) continue;
        std::string help = option.help;
        if (forServe) help += std::string(" [") + option.iniKey + "]";
        // The callback keeps this pointer into *options, so the options object must stay in place
        // for as long as the table is used.
        std::string* target = &(options->*option.target);
        table.push_back(Option{option.name, option.value, help, [target](const std::string& v) {
                                   *target = v;
                                   return std::string();
                               }});
    }
}

void FillBrokerOptionsFromIni(const platform::Profile& ini, BrokerCommandOptions* options) {
    for (const BrokerOption& option : kBrokerOptions) {
        std::string* target = &(options->*option.target);
        // A value from the command line wins, so this has to run after the arguments are parsed.
        // An option given as empty text counts as not given.
        if (!target->empty()) continue;
        char value[1024] = "";
        ini.String("config", option.iniKey, "", value, sizeof value);
        *target = value;
    }
}

#if defined(KESTROLAN_HAS_MQTT)

// Members are built in the order declared and destroyed in reverse: shop must stay ahead of link,
// which is constructed from it and goes first.
struct ServeChainLink::Link {
    explicit Link(serve::Agent& agent, chain::LinkOptions options)
        : shop(agent), link(shop, std::move(options)) {}
    chain::AgentShop shop;
    chain::ChainLink link;
    std::string description;
};

// The broker options of a connection, the password read from its file.
bool BrokerOptionsOf(const BrokerCommandOptions& given, chain::BrokerOptions* broker,
                     std::string* error) {
    broker->url = given.url;
    broker->user = given.user;
    // An empty path stays empty, which keeps "no CA file given" apart from a real path.
    broker->caFile = given.caFile.empty() ? "" : serve::AbsolutePath(given.caFile);
    if (!given.keepalive.empty()) {
        // strtol sets errno on overflow but never clears it, so an old error would otherwise
        // refuse a good number.
        errno = 0;
        char* end = nullptr;
        const long seconds = std::strtol(given.keepalive.c_str(), &end, 10);
        // The whole text must be the number: "30s" stops at the "s" and is refused, as are "4" and
        // "3601", while "5" and "3600" pass.
        if (errno != 0 || *end != '\0' || seconds < 5 || seconds > 3600) {
            *error = "--mqtt-keepalive: not a number of seconds from 5 to 3600: " + given.keepalive;
            return false;
        }
        broker->keepaliveSeconds = static_cast<int>(seconds);
    }
    // The file is read on each call, so a Start with --mqtt reads it twice: once in Check and
    // again for the link.
    if (!given.passwordFile.empty() &&
        !chain::ReadPasswordFile(serve::AbsolutePath(given.passwordFile), &broker->password, error))
        return false;
    // Only the verdict and the message of the parse are wanted; the broker options keep the URL as
    // text.
    chain::BrokerAddress address;
    return chain::ParseBrokerUrl(broker->url, &address, error);
}

#else

// The unique_ptr member needs a complete type to delete, even in a build that never creates a
// Link.
struct ServeChainLink::Link {};

#endif

// Defined here and not in the header, where Link is still incomplete and the unique_ptr could not
// be destroyed.
ServeChainLink::ServeChainLink() = default;
ServeChainLink::~ServeChainLink() {
    Stop();
}

bool ServeChainLink::Check(const BrokerCommandOptions& options, std::string* error) {
    if (options.url.empty()) {
        if (options.shop.empty()) return true;
        *error = "--shop without --mqtt";
        return false;
    }
#if defined(KESTROLAN_HAS_MQTT)
    // Filled only to run the checks on the way, then dropped.
    chain::BrokerOptions broker;
    if (!BrokerOptionsOf(options, &broker, error)) return false;
    if (!chain::ValidShopId(options.shop)) {
        *error = options.shop.empty()
                     ? "--mqtt needs --shop ID"
                     : "--shop: 1 to 64 letters, digits, '-' or '_' (not hq): " + options.shop;
        return false;
    }
    return true;
#else
    *error = "--mqtt: this build of kestrolan has no MQTT client";
    return false;
#endif
}

bool ServeChainLink::ClientLibraryThere(const BrokerCommandOptions& options, std::string* error) {
#if defined(KESTROLAN_HAS_MQTT)
    return options.url.empty() || chain::MqttClientAvailable(error);
#else
    (void)options;
    (void)error;
    return true; // Check refuses --mqtt
#endif
}

bool ServeChainLink::Start(serve::Agent& agent, const BrokerCommandOptions& options,
                           std::string* error) {
    if (!Check(options, error) || !ClientLibraryThere(options, error)) return false;
    // No URL is a success with link_ left null, which Stop and Description take as "no link".
    if (options.url.empty()) return true;
#if defined(KESTROLAN_HAS_MQTT)
    chain::LinkOptions linkOptions;
    if (!BrokerOptionsOf(options, &linkOptions.broker, error)) return false;
    linkOptions.shop = options.shop;
    link_ = std::make_unique<Link>(agent, linkOptions);
    if (!link_->link.Start(error)) {
        // Dropping the link after a failed start makes Description return "" again.
        link_.reset();
        return false;
    }
    // Without a user the shop's id stands in: shop "north" ends in "as north".
    link_->description = "shop " + options.shop + " on " + options.url + " as " +
                         (options.user.empty() ? options.shop : options.user);
    return true;
#else
    (void)agent;
    return false; // Check refused it
#endif
}

void ServeChainLink::Stop() {
#if defined(KESTROLAN_HAS_MQTT)
    // The null test makes a second call harmless, as when the destructor runs after an explicit
    // Stop.
    if (link_) link_->link.Stop();
#endif
    link_.reset();
}

std::string ServeChainLink::Description() const {
#if defined(KESTROLAN_HAS_MQTT)
    return link_ ? link_->description : "";
#else
    return "";
#endif
}

} // namespace cli

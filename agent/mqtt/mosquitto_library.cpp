/*
 * Fills the table of libmosquitto functions once per process and hands each caller the same
 * pointer to it. Mosquitto() runs Bind under a once flag, and Bind is compiled in one of two
 * forms: on Windows it takes the linked functions' addresses, elsewhere it opens the shared
 * library and looks each name up through Find. The outcome, good or bad, is kept in static
 * variables, so a failed load is not tried again before the process restarts and later callers get
 * the same reason.
 */
#include "mosquitto_library.h"

#include <mutex>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace chain {

namespace {

#if defined(_WIN32)

// The initialisers are positional, so their order must follow the members of MosquittoLibrary. No
// reason is written here, which Mosquitto() reads as success.
MosquittoLibrary Bind(std::string*) {
    return MosquittoLibrary{
        mosquitto_lib_init,
        mosquitto_new,
        mosquitto_destroy,
        mosquitto_will_set,
        mosquitto_int_option,
        mosquitto_connect_callback_set,
        mosquitto_disconnect_callback_set,
        mosquitto_message_callback_set,
        mosquitto_publish_callback_set,
        mosquitto_reconnect_delay_set,
        mosquitto_username_pw_set,
        mosquitto_tls_set,
        mosquitto_strerror,
        mosquitto_connack_string,
        mosquitto_connect,
        mosquitto_loop_start,
        mosquitto_loop_stop,
        mosquitto_disconnect,
        mosquitto_subscribe,
        mosquitto_publish,
    };
}

#else

// Debian's package of the client library, and the file its binary package installs.
constexpr const char* kLibraryFile = "libmosquitto.so.1";
constexpr const char* kLibraryPackage = "libmosquitto1";

// Writes the reason for the first missing name only, since later failures find whyNot filled; the
// pointer is still set to null for each of them.
template <typename Function>
bool Find(void* module, const char* name, Function* function, std::string* whyNot) {
    *function = reinterpret_cast<Function>(dlsym(module, name));
    if (!*function && whyNot->empty())
        *whyNot = std::string(kLibraryFile) + " lacks " + name + " (install a newer " +
                  kLibraryPackage + ")";
    return *function != nullptr;
}

// Kept loaded for the life of the process: the library's threads may outlive any one session.
MosquittoLibrary Bind(std::string* whyNot) {
    MosquittoLibrary library{};
    void* module = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror hands out its message once and then forgets it, hence the single call; it may
        // also return null.
        const char* reason = dlerror();
        *whyNot = std::string("the chain needs the MQTT client library ") + kLibraryFile +
                  ": install the package " + kLibraryPackage + " (" +
                  (reason ? reason : "not found") + ")";
        return library;
    }
    // &= does not short-circuit, so a missing function does not stop the lookups after it.
    bool all = true;
    all &= Find(module, "mosquitto_lib_init", &library.lib_init, whyNot);
    all &= Find(module, "mosquitto_new", &library.create, whyNot);
    all &= Find(module, "mosquitto_destroy", &library.destroy, whyNot);
    all &= Find(module, "mosquitto_will_set", &library.will_set, whyNot);
    all &= Find(module, "mosquitto_int_option", &library.int_option, whyNot);
    all &= Find(module, "mosquitto_connect_callback_set", &library.connect_callback_set, whyNot);
    all &=
        Find(module, "mosquitto_disconnect_callback_set", &library.disconnect_callback_set, whyNot);
    all &= Find(module, "mosquitto_message_callback_set", &library.message_callback_set, whyNot);
    all &= Find(module, "mosquitto_publish_callback_set", &library.publish_callback_set, whyNot);
    all &= Find(module, "mosquitto_reconnect_delay_set", &library.reconnect_delay_set, whyNot);
    all &= Find(module, "mosquitto_username_pw_set", &library.username_pw_set, whyNot);
    all &= Find(module, "mosquitto_tls_set", &library.tls_set, whyNot);
    all &= Find(module, "mosquitto_strerror", &library.strerror, whyNot);
    all &= Find(module, "mosquitto_connack_string", &library.connack_string, whyNot);
    all &= Find(module, "mosquitto_connect", &library.connect, whyNot);
    all &= Find(module, "mosquitto_loop_start", &library.loop_start, whyNot);
    all &= Find(module, "mosquitto_loop_stop", &library.loop_stop, whyNot);
    all &= Find(module, "mosquitto_disconnect", &library.disconnect, whyNot);
    all &= Find(module, "mosquitto_subscribe", &library.subscribe, whyNot);
    all &= Find(module, "mosquitto_publish", &library.publish, whyNot);
    // After dlclose the addresses already found may point at unmapped code, so an empty table goes
    // back rather than the half-filled one.
    if (!all) {
        dlclose(module);
        return MosquittoLibrary{};
    }
    return library;
}

#endif

} // namespace

const MosquittoLibrary* Mosquitto(std::string* whyNot) {
    static std::once_flag once;
    static MosquittoLibrary library{};
    static bool bound = false;
    static std::string reason;
    // Threads that arrive during the first call wait here, so none gets the table before lib_init
    // has run.
    std::call_once(once, [] {
        library = Bind(&reason);
        bound = library.publish != nullptr && reason.empty();
        if (bound) library.lib_init();
    });
    if (!bound && whyNot) *whyNot = reason;
    return bound ? &library : nullptr;
}

} // namespace chain

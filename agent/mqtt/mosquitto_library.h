// The functions of libmosquitto that the broker session calls, as one table bound in one place.
// Windows: the library linked in statically, always there. Linux: libmosquitto.so.1 loaded at
// run time on first use, so that the programs need it only for the chain (a system without it
// runs everything else); then the table is null.
#pragma once

#include <string>

#include <mosquitto.h>

namespace chain {

struct MosquittoLibrary {
    decltype(&::mosquitto_lib_init) lib_init;
    decltype(&::mosquitto_new) create;
    decltype(&::mosquitto_destroy) destroy;
    decltype(&::mosquitto_will_set) will_set;
    decltype(&::mosquitto_int_option) int_option;
    decltype(&::mosquitto_connect_callback_set) connect_callback_set;
    decltype(&::mosquitto_disconnect_callback_set) disconnect_callback_set;
    decltype(&::mosquitto_message_callback_set) message_callback_set;
    decltype(&::mosquitto_publish_callback_set) publish_callback_set;
    decltype(&::mosquitto_reconnect_delay_set) reconnect_delay_set;
    decltype(&::mosquitto_username_pw_set) username_pw_set;
    decltype(&::mosquitto_tls_set) tls_set;
    decltype(&::mosquitto_strerror) strerror;
    decltype(&::mosquitto_connack_string) connack_string;
    decltype(&::mosquitto_connect) connect;
    decltype(&::mosquitto_loop_start) loop_start;
    decltype(&::mosquitto_loop_stop) loop_stop;
    decltype(&::mosquitto_disconnect) disconnect;
    decltype(&::mosquitto_subscribe) subscribe;
    decltype(&::mosquitto_publish) publish;
};

// The table, bound and the library initialised on the first call; null when the library or one
// of its functions is not there, with *whyNot (when given) naming the package to install.
const MosquittoLibrary* Mosquitto(std::string* whyNot = nullptr);

} // namespace chain

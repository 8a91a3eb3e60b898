# The chain (agents and head office over MQTT): Debian's broker, clients and client library for
# the native tree and its tests, libmosquitto built with mingw for the Windows tree, and the
# chain page's MQTT-over-WebSockets client from npm (bundled into the page at build time).
. "$(dirname "${BASH_SOURCE[0]}")/mosquitto-mingw.sh"

install_chain_tools() {
    install_packages mosquitto mosquitto-clients libmosquitto-dev || return 1
    command -v npm >/dev/null || install_packages nodejs npm || return 1
    # The broker is started by the tests that need it, never as the system's service.
    if command -v systemctl >/dev/null && systemctl is-enabled mosquitto >/dev/null 2>&1; then
        systemctl disable --now mosquitto >/dev/null 2>&1 || true
    fi
    install_mosquitto_mingw
}

/*
 * Probes are unconnected TCP sockets, and one counts as open while getsockopt can still read its
 * type.
 */
#include "probe_socket.h"

#include <winsock2.h>

int32_t OpenProbeSocket() {
    // The static local runs WSAStartup once per process, at the first probe; later calls reuse its
    // outcome, even a failure.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return -1;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Socket handles are small values; the library's socket value is 32-bit.
    return s == INVALID_SOCKET || s > 0x7FFFFFFF ? -1 : static_cast<int32_t>(s);
}

bool ProbeSocketIsOpen(int32_t handle) {
    int type = 0;
    int size = sizeof type;
    return getsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_TYPE,
                      reinterpret_cast<char*>(&type), &size) == 0;
}

void CloseProbeSocket(int32_t handle) {
    closesocket(static_cast<SOCKET>(handle));
}

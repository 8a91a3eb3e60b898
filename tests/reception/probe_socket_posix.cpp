/*
 * Probes are descriptors on /dev/null, tested with fcntl, where only EBADF counts as closed.
 */
#include "probe_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int32_t OpenProbeSocket() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool ProbeSocketIsOpen(int32_t handle) {
    return fcntl(handle, F_GETFD) != -1 || errno != EBADF;
}

void CloseProbeSocket(int32_t handle) {
    close(handle);
}

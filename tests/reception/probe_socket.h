// A real socket (Windows) or file descriptor (POSIX) that a test owns and hands to the library as
// the server socket, so that the library's closesocket hits something the test can look at and
// never a descriptor that the test program itself uses.
#pragma once

#include <cstdint>

// A fresh open handle; the test fails when none can be made.
int32_t OpenProbeSocket();
// Whether the handle is still open (that is, nobody closed it).
bool ProbeSocketIsOpen(int32_t handle);
void CloseProbeSocket(int32_t handle);

// Owns one probe for the length of a test and closes it at the end when the library did not.
class ProbeSocket {
  public:
    ProbeSocket() : handle_(OpenProbeSocket()) {}
    ~ProbeSocket() {
        if (handle_ > 0 && ProbeSocketIsOpen(handle_)) CloseProbeSocket(handle_);
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;
    int32_t Value() const { return handle_; }
    bool IsOpen() const { return ProbeSocketIsOpen(handle_); }

  private:
    int32_t handle_;
};

// The few socket operations that the stand-in communication library and the simulated scale
// need, over Winsock or BSD sockets. A socket travels as its integer value, which is what the
// callers of the communication library hold and close.
#pragma once

#include <cstdint>

namespace wirexnet {

using Socket = int64_t;
constexpr Socket kNoSocket = -1;

// What went wrong with the last operation of this thread, in the terms the protocol reports.
enum class Fault { None, Timeout, Refused, Reset, Closed, BadAddress, AddressInUse, Other };

// Starts the network layer once per process (WSAStartup on Windows); false when unavailable.
bool Startup();

// Milliseconds of a steady clock.
int64_t NowMs();
void SleepMs(int milliseconds);

// IPv4 text ("127.0.0.11") to an address in network order; false when it is not one.
bool ParseAddress(const char* text, uint32_t* address);
void FormatAddress(uint32_t address, char* text, int size);

// A new TCP socket, kNoSocket on failure.
Socket OpenTcp();
void Close(Socket s);
// Closes with a reset (RST) instead of the orderly close.
void Abort(Socket s);
void ShutdownSend(Socket s);
void ShutdownBoth(Socket s);

Fault Bind(Socket s, uint32_t address, int port, bool reuse);
bool Listen(Socket s);
// Waits up to `milliseconds` (negative: without limit) for a connection; kNoSocket on timeout
// (fault Timeout) or error.
Socket AcceptWithin(Socket listener, int milliseconds, Fault* fault);
// Connects within `milliseconds`; the socket stays blocking afterwards.
Fault ConnectWithin(Socket s, uint32_t address, int port, int milliseconds);

int LocalPort(Socket s);
// True when s is a listening socket bound to `port`.
bool IsListeningOn(Socket s, int port);
uint32_t PeerAddress(Socket s);

// Readiness within `milliseconds` (0: a glance, negative: without limit).
enum class Ready { Yes, Timeout, Error };
Ready WaitReadable(Socket s, int milliseconds);

// Sends all bytes within the time limit. Fault None on success.
Fault SendAll(Socket s, const void* data, int length, int milliseconds);
// Receives exactly `length` bytes before `deadlineMs` (NowMs() scale; negative: no deadline).
// `keepWaiting`, when given, is asked every slice of a wait and ends it when it answers false
// (the result is then Fault::Other with *received set).
using StillWanted = bool (*)(void* context);
Fault ReceiveAll(Socket s, void* data, int length, int64_t deadlineMs, int* received,
                 StillWanted keepWaiting = nullptr, void* context = nullptr);
// Receives exactly `length` bytes, each read waiting at most `milliseconds`, in one call where a
// wait and a read would be two. The limit is the socket's own, set only when it differs from
// `*limitSet`, which the caller keeps for the socket (-1 before the first call). Faults as
// ReceiveAll's, Timeout when a read waited out the limit.
Fault ReceiveWithin(Socket s, void* data, int length, int milliseconds, int* limitSet);
// Bytes waiting to be read without blocking: >0 bytes there, 0 the peer has closed,
// -1 nothing there, -2 the link is broken (reset).
int Peek(Socket s);
// Reads and drops whatever is waiting right now.
void Discard(Socket s);
// For a link whose reading end shows its end: true when the peer reset it rather than closed
// it in order. (Some socket layers report a reset to readers as an ordinary end; a send of
// no bytes tells them apart without putting anything on the wire.)
bool WasReset(Socket s);

} // namespace wirexnet

// The scripted fake communication library used by contract tests. It exports the ten functions
// of the real one plus a few control functions. A test loads the same module the library loads
// (Wirex.dll / libwirex.so beside the test program), sets the answers, runs an exported call and
// reads back every call the library made, with its arguments and thread.
#pragma once

#include <cstdint>

extern "C" {

// Answer codes for FakeScript.
constexpr int kFakeDefault = INT32_MIN; // the function's default answer (below)
// Defaults: ClientConnectEx2 gives a fresh connection number (100, 101, ...), SendRegisterEx2 1,
// ClientCloseEx2 1, ServerConnectToEx2 5, ReadRegisterEx2 1 (fills the buffer from the queue
// of FakeQueueRegister, else "RnnnnnX..." numbered reads), ServerCloseEx2 1, StopReceiving 1.
// A positive scripted answer for ClientConnectEx2 also means "a fresh connection number".

constexpr int kFakeTextSize = 64;
constexpr int kFakeDataSize = 520;

struct FakeCall {
    char function[32];
    uint64_t thread;        // the calling thread
    int64_t handle;         // connection / server handle argument (or -1)
    char ip[kFakeTextSize]; // IP text (connect) or the connection's IP (send, close)
    int32_t port;           // port (connect)
    int32_t length;         // data length (send) or *length on entry (read)
    uint8_t data[kFakeDataSize];
    char logPath[kFakeTextSize];
    int32_t number; // the integer 10 / 2 (send, connect) or a7 (read)
    int32_t mode;   // ServerCloseEx2 mode
    uint8_t byte;   // rangeMode (send) or the flag byte (read)
    int64_t a3, a5; // ServerConnectToEx2
    int32_t a4, a6, a7;
    int32_t result;
};

// Forgets every script and recorded call; connection numbers start again at 100.
void FakeReset(void);
// Answers of `function` for connections to `ip` (null: any connection), consumed in order;
// then `thereafter` for every further call.
void FakeScript(const char* function, const char* ip, const int32_t* answers, int32_t count,
                int32_t thereafter);
// Queues one 130-byte register for the next successful ReadRegisterEx2.
void FakeQueueRegister(const uint8_t* data, int32_t length);
// While on, ReadRegisterEx2 waits until StopReceiving is called (then answers -1).
void FakeSetBlockingRead(int32_t on);
// Number of ReadRegisterEx2 calls waiting in blocking mode right now.
int32_t FakeWaitingReads(void);
// Milliseconds that every SendRegisterEx2 call takes.
void FakeSetSendDelay(int32_t milliseconds);
// Milliseconds that every ClientCloseEx2 call takes.
void FakeSetCloseDelay(int32_t milliseconds);
int32_t FakeCallCount(void);
// Copies call `index` (0 = the first); 0 when there is no such call.
int32_t FakeGetCall(int32_t index, FakeCall* out);
}

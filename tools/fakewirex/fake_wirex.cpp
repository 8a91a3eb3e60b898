// Scripted fake of the communication library: records every call and answers from a script.
#include "fake_wirex_control.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrolan.h" // KESTROLAN_CALL: the convention the library calls the ten with

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so a lookup by plain name such as "FakeReset"
// finds them.
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Answers leave from the front, one per call; once the list is empty, thereafter is returned for
// each further call and is not used up.
struct Script {
    std::deque<int32_t> answers;
    int32_t thereafter = kFakeDefault;
};

// The one state of the module, shared by the control functions and the library's calls. Its fields
// are read and written with mutex held.
struct State {
    std::mutex mutex;
    std::condition_variable stopped;
    std::vector<FakeCall> calls;
    // key: function + "\n" + ip ("" for any connection)
    std::map<std::string, Script> scripts;
    // Filled on connect, because later sends and closes carry just the number and still need the
    // IP to find their script. Closing keeps the entry; FakeReset clears it.
    std::map<int64_t, std::string> connectionIp;
    std::deque<std::vector<uint8_t>> registers;
    int32_t nextConnection = 100;
    int32_t readCount = 0;
    int32_t sendDelay = 0;
    int32_t closeDelay = 0;
    bool blockingRead = false;
    // A counter and not a flag: a blocked read waits for a change from the value it saw on entry,
    // so one stop frees several waiting reads and an earlier stop does not free a later read.
    int stopRequests = 0;
    int waitingReads = 0;
};

State& TheState() {
    static State state;
    return state;
}

// A hash of the thread id, good for comparing calls with each other or with the same hash taken
// elsewhere; it is not the system's thread number.
uint64_t CurrentThread() {
    return std::hash<std::thread::id>()(std::this_thread::get_id());
}

// The target must have kFakeTextSize bytes. Longer text is cut to 63 characters plus the
// terminator, and null becomes empty text.
void CopyText(char* to, const char* from) {
    std::snprintf(to, kFakeTextSize, "%s", from ? from : "");
}

// Takes the next scripted answer for the function on that IP (then on any IP); kFakeDefault
// when nothing is scripted. Called with the lock held.
int32_t NextAnswer(State& s, const char* function, const std::string& ip) {
    // The first key that has a script decides, even when its answers are used up. With a script
    // for one IP and one for any connection, calls on that IP get the first script's thereafter
    // and do not fall through to the second.
    for (const std::string& key :
         {std::string(function) + "\n" + ip, std::string(function) + "\n"}) {
        auto it = s.scripts.find(key);
        if (it == s.scripts.end()) continue;
        Script& script = it->second;
        if (!script.answers.empty()) {
            int32_t answer = script.answers.front();
            script.answers.pop_front();
            return answer;
        }
        return script.thereafter;
    }
    return kFakeDefault;
}

// Must run on the caller's thread, whose id it takes. Zeroing the whole record makes fields that a
// function does not set read as 0 or empty text; a handle of -1 marks a call that has none.
FakeCall NewCall(const char* function) {
    FakeCall call;
    std::memset(&call, 0, sizeof call);
    std::snprintf(call.function, sizeof call.function, "%s", function);
    call.thread = CurrentThread();
    call.handle = -1;
    return call;
}

// Call with the lock held. The list is in the order in which calls reach this point, not the order
// in which they began: a delayed or blocked call appears after those that finished meanwhile.
int32_t Record(State& s, FakeCall& call, int32_t result) {
    call.result = result;
    s.calls.push_back(call);
    return result;
}

// Takes the time a test set for a call, outside the lock so that other calls go on.
void WaitOut(int32_t State::*delay) {
    int32_t milliseconds;
    {
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        milliseconds = s.*delay;
    }
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

FAKE_EXPORT void FakeReset(void) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.scripts.clear();
    s.connectionIp.clear();
    s.registers.clear();
    s.nextConnection = 100;
    s.readCount = 0;
    s.sendDelay = 0;
    s.closeDelay = 0;
    s.blockingRead = false;
    s.stopRequests = 0;
    s.waitingReads = 0;
}

// Replaces what was scripted before for the same function and IP, including answers not yet used.
// Answers 0, -1 with thereafter kFakeDefault give 0, then -1, then the default; a count of 0 or
// less makes thereafter apply from the first call.
FAKE_EXPORT void FakeScript(const char* function, const char* ip, const int32_t* answers,
                            int32_t count, int32_t thereafter) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    Script& script = s.scripts[std::string(function) + "\n" + (ip ? ip : "")];
    script.answers.assign(answers, answers + (count > 0 ? count : 0));
    script.thereafter = thereafter;
}

FAKE_EXPORT void FakeQueueRegister(const uint8_t* data, int32_t length) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Shorter data is filled up to 130 with zero bytes, longer data is cut.
    std::vector<uint8_t> bytes(130, 0);
    std::memcpy(bytes.data(), data, static_cast<size_t>(length < 130 ? length : 130));
    s.registers.push_back(bytes);
}

// The mode is looked at when a read starts. Switching it off does not wake a read that already
// waits; that takes StopReceiving.
FAKE_EXPORT void FakeSetBlockingRead(int32_t on) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.blockingRead = on != 0;
}

FAKE_EXPORT void FakeSetSendDelay(int32_t milliseconds) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sendDelay = milliseconds;
}

FAKE_EXPORT void FakeSetCloseDelay(int32_t milliseconds) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.closeDelay = milliseconds;
}

FAKE_EXPORT int32_t FakeWaitingReads(void) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.waitingReads;
}

FAKE_EXPORT int32_t FakeCallCount(void) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int32_t>(s.calls.size());
}

// Leaves *out untouched when the index is out of range.
FAKE_EXPORT int32_t FakeGetCall(int32_t index, FakeCall* out) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index < 0 || index >= static_cast<int32_t>(s.calls.size())) return 0;
    *out = s.calls[static_cast<size_t>(index)];
    return 1;
}

// --- the ten functions ----------------------------------------------------------------------

FAKE_EXPORT int32_t KESTROLAN_CALL ClientConnectEx2(const char* ip, int32_t port,
                                                    const char* logPath, int32_t number) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("ClientConnectEx2");
    CopyText(call.ip, ip);
    call.port = port;
    CopyText(call.logPath, logPath);
    call.number = number;
    int32_t answer = NextAnswer(s, "ClientConnectEx2", ip ? ip : "");
    // A positive scripted answer means success but its value is not used: answers -3, 7 on a new
    // state return -3 and then 100. Zero and negative answers are returned as they are and use up
    // no connection number.
    if (answer == kFakeDefault || answer > 0) {
        answer = s.nextConnection++;
        s.connectionIp[answer] = ip ? ip : "";
    }
    return Record(s, call, answer);
}

// Keeps the name and the thread and drops the arguments. Scripts are not looked up here, so the
// answer is 0 whatever a test sets.
FAKE_EXPORT int32_t KESTROLAN_CALL ClientConnectFromEx2(const char*, const char*, int32_t,
                                                        const char*, int32_t) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("ClientConnectFromEx2");
    return Record(s, call, 0);
}

FAKE_EXPORT int32_t KESTROLAN_CALL ServerConnectEx2(int32_t, const char*, int32_t) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("ServerConnectEx2");
    return Record(s, call, 0);
}

FAKE_EXPORT int32_t KESTROLAN_CALL ServerConnectToEx2(int64_t a3, int32_t a4, int64_t a5,
                                                      int32_t a6, const char* logPath, int32_t a7) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("ServerConnectToEx2");
    call.a3 = a3;
    call.a4 = a4;
    call.a5 = a5;
    call.a6 = a6;
    call.a7 = a7;
    CopyText(call.logPath, logPath);
    // Looked up without an IP, so a script set for a particular IP has no effect on this function;
    // the same holds for the other server-side calls that take scripts.
    int32_t answer = NextAnswer(s, "ServerConnectToEx2", "");
    return Record(s, call, answer == kFakeDefault ? 5 : answer);
}

FAKE_EXPORT int32_t KESTROLAN_CALL ClientCloseEx2(int32_t connection, const char* logPath) {
    // The delay comes before the lock is taken, so the close shows up in the call list after its
    // delay has passed.
    WaitOut(&State::closeDelay);
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("ClientCloseEx2");
    call.handle = connection;
    // A number that no connect gave out is recorded with an empty IP and then matches just the
    // scripts for any connection.
    CopyText(call.ip, s.connectionIp[connection].c_str());
    CopyText(call.logPath, logPath);
    int32_t answer = NextAnswer(s, "ClientCloseEx2", call.ip);
    return Record(s, call, answer == kFakeDefault ? 1 : answer);
}

FAKE_EXPORT int32_t KESTROLAN_CALL ServerCloseEx2(int32_t server, int32_t mode,
                                                  const char* logPath) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("ServerCloseEx2");
    call.handle = server;
    call.mode = mode;
    CopyText(call.logPath, logPath);
    int32_t answer = NextAnswer(s, "ServerCloseEx2", "");
    return Record(s, call, answer == kFakeDefault ? 1 : answer);
}

FAKE_EXPORT int32_t KESTROLAN_CALL SendRegisterEx2(int32_t connection, const char* data,
                                                   int32_t length, const char* logPath,
                                                   int32_t number, uint8_t rangeMode) {
    WaitOut(&State::sendDelay);
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("SendRegisterEx2");
    call.handle = connection;
    auto known = s.connectionIp.find(connection);
    CopyText(call.ip, known == s.connectionIp.end() ? "" : known->second.c_str());
    call.length = length;
    // The record holds at most kFakeDataSize bytes, while call.length keeps the length passed: a
    // send of 600 bytes stores 520 and reports 600.
    if (data && length > 0)
        std::memcpy(call.data, data,
                    static_cast<size_t>(length < kFakeDataSize ? length : kFakeDataSize));
    CopyText(call.logPath, logPath);
    call.number = number;
    call.byte = rangeMode;
    int32_t answer = NextAnswer(s, "SendRegisterEx2", call.ip);
    return Record(s, call, answer == kFakeDefault ? 1 : answer);
}

FAKE_EXPORT int32_t KESTROLAN_CALL ReadRegisterEx2(int32_t server, char* buffer, int32_t* length,
                                                   const char* logPath, int32_t a7, uint8_t flag) {
    State& s = TheState();
    std::unique_lock<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("ReadRegisterEx2");
    call.handle = server;
    // Taken before a successful read overwrites *length with 130; -1 records a null pointer.
    call.length = length ? *length : -1;
    CopyText(call.logPath, logPath);
    call.number = a7;
    call.byte = flag;
    // A blocking read uses up no script answer and no queued register and leaves the buffer alone.
    // The wait gives up the lock, so StopReceiving can run; as that call records itself before
    // releasing the lock, it precedes the read it woke in the list.
    if (s.blockingRead) {
        int seen = s.stopRequests;
        ++s.waitingReads;
        s.stopped.wait(lock, [&] { return s.stopRequests != seen; });
        --s.waitingReads;
        return Record(s, call, -1);
    }
    int32_t answer = NextAnswer(s, "ReadRegisterEx2", "");
    if (answer == kFakeDefault) answer = 1;
    // Data is delivered just for answer 1. Other answers leave the queue as it is: with one answer
    // of 0 scripted and one register queued, the first read returns 0 and the second gets the
    // register.
    if (answer == 1 && buffer) {
        std::vector<uint8_t> bytes(130, '0');
        if (!s.registers.empty()) {
            bytes = s.registers.front();
            s.registers.pop_front();
        } else {
            char head[16];
            // Without a queued register the reads are told apart by number: the first gives
            // "R00001" followed by 124 characters '0'. Queued registers do not advance this
            // number.
            std::snprintf(head, sizeof head, "R%05d", ++s.readCount);
            std::memcpy(bytes.data(), head, std::strlen(head));
        }
        // The caller's buffer must have room for 130 bytes, whatever *length said on entry.
        std::memcpy(buffer, bytes.data(), 130);
        std::memcpy(call.data, bytes.data(), 130);
        if (length) *length = 130;
    }
    return Record(s, call, answer);
}

FAKE_EXPORT int32_t KESTROLAN_CALL StopReceiving(int32_t server, const char* logPath) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("StopReceiving");
    call.handle = server;
    CopyText(call.logPath, logPath);
    // Raised under the lock that the waiting read checks it with, so the wake-up cannot be missed.
    // The scripted answer below changes the return value, not the release of the reads.
    ++s.stopRequests;
    s.stopped.notify_all();
    int32_t answer = NextAnswer(s, "StopReceiving", "");
    return Record(s, call, answer == kFakeDefault ? 1 : answer);
}

#if !defined(FAKE_WITHOUT_SAVELOG)
// Building with FAKE_WITHOUT_SAVELOG leaves this export out, so a lookup by name does not find it
// in that module.
FAKE_EXPORT int32_t KESTROLAN_CALL SaveLog(const char*, const char*) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FakeCall call = NewCall("SaveLog");
    return Record(s, call, 0);
}
#endif

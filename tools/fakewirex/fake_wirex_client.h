// Test-side access to the scripted fake: loads the same module that the library loads and binds
// its control functions.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "fake_wirex_control.h"
#include "platform/platform.h"

// Check Loaded() before using the other methods: they call through the bound pointers without a
// test for null.
class FakeWirex {
  public:
    FakeWirex() : module_(platform::LoadModule("Wirex.dll")) {
        Bind(reset_, "FakeReset");
        Bind(script_, "FakeScript");
        Bind(queue_, "FakeQueueRegister");
        Bind(blocking_, "FakeSetBlockingRead");
        Bind(waiting_, "FakeWaitingReads");
        Bind(delay_, "FakeSetSendDelay");
        Bind(closeDelay_, "FakeSetCloseDelay");
        Bind(count_, "FakeCallCount");
        Bind(get_, "FakeGetCall");
        // The fake's state lives in the module and can outlast one test while something else keeps
        // the module loaded, so each new object starts by clearing it.
        if (reset_) reset_();
    }
    ~FakeWirex() { platform::UnloadModule(module_); }
    // A copy would unload the same module a second time.
    FakeWirex(const FakeWirex&) = delete;
    FakeWirex& operator=(const FakeWirex&) = delete;

    // get_ is bound last in the constructor and stands for the whole set.
    bool Loaded() const { return get_ != nullptr; }
    void Reset() { reset_(); }
    // Answers for `function` (on connections to `ip`, or any when empty), then `thereafter`.
    void Script(const char* function, const std::string& ip, std::initializer_list<int32_t> answers,
                int32_t thereafter = kFakeDefault) {
        std::vector<int32_t> a(answers);
        script_(function, ip.empty() ? nullptr : ip.c_str(), a.data(),
                static_cast<int32_t>(a.size()), thereafter);
    }
    void QueueRegister(const std::string& bytes) {
        queue_(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
    }
    void SetBlockingRead(bool on) { blocking_(on ? 1 : 0); }
    int WaitingReads() { return waiting_(); }
    void SetSendDelay(int milliseconds) { delay_(milliseconds); }
    void SetCloseDelay(int milliseconds) { closeDelay_(milliseconds); }

    // The count is taken first and each record is then fetched under its own lock, so calls
    // recorded in between are left out of this result.
    std::vector<FakeCall> Calls() {
        std::vector<FakeCall> calls(static_cast<size_t>(count_()));
        for (size_t i = 0; i < calls.size(); ++i)
            get_(static_cast<int32_t>(i), &calls[i]);
        return calls;
    }
    // The calls of one function, optionally only those on connections to `ip`.
    std::vector<FakeCall> CallsOf(const std::string& function, const std::string& ip = "") {
        std::vector<FakeCall> out;
        // Compares with the IP in the record. Functions that record none, such as ReadRegisterEx2,
        // give no match when `ip` is set.
        for (const FakeCall& c : Calls())
            if (function == c.function && (ip.empty() || ip == c.ip)) out.push_back(c);
        return out;
    }

  private:
    // The cast checks nothing, so the pointer types below must be kept equal to the declarations
    // in fake_wirex_control.h by hand.
    template <typename F> void Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(platform::FindFunction(module_, name));
    }
    platform::Module module_;
    void (*reset_)() = nullptr;
    void (*script_)(const char*, const char*, const int32_t*, int32_t, int32_t) = nullptr;
    void (*queue_)(const uint8_t*, int32_t) = nullptr;
    void (*blocking_)(int32_t) = nullptr;
    int32_t (*waiting_)() = nullptr;
    void (*delay_)(int32_t) = nullptr;
    void (*closeDelay_)(int32_t) = nullptr;
    int32_t (*count_)() = nullptr;
    int32_t (*get_)(int32_t, FakeCall*) = nullptr;
};

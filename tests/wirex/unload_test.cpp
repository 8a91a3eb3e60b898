// The stand-in loaded, used and unloaded by one short-lived thread after another, as the
// library's send workers use it: nothing of those threads may stay behind in the process. Its
// own program, since the contract tests keep the library loaded for their whole run.
#include <filesystem>
#include <string>

#include "contract_fixture.h"
#include "platform/platform.h"
#include "support/process_probe.h"

namespace contract {
namespace {

struct Visit {
    std::string address;
    int port = 0;
    int refusedPort = 0;
    bool loaded = false;
    int connection = 0;
    int closed = 0;
    int refused = 0;
};

// Connects to the scale and sends one register with a trace (the link table, the trace lock
// and the socket start-up all run), is refused once, then unloads the library.
unsigned long VisitScale(void* argument) {
    Visit& v = *static_cast<Visit*>(argument);
    platform::Module module = platform::LoadModule("Wirex.dll");
    v.loaded = module != nullptr;
    if (!module) return 0;
    auto connect = reinterpret_cast<decltype(&ClientConnectEx2)>(
        platform::FindFunction(module, "ClientConnectEx2"));
    auto send = reinterpret_cast<decltype(&SendRegisterEx2)>(
        platform::FindFunction(module, "SendRegisterEx2"));
    auto close = reinterpret_cast<decltype(&ClientCloseEx2)>(
        platform::FindFunction(module, "ClientCloseEx2"));
    if (connect && send && close) {
        v.connection = connect(v.address.c_str(), v.port, "unload-trace/", 5);
        if (v.connection > 0) {
            std::string r = Register("UNLOAD");
            send(v.connection, r.data(), static_cast<int>(r.size()), "unload-trace/", 5, 0);
            v.closed = close(v.connection, "unload-trace/");
        }
        v.refused = connect(v.address.c_str(), v.refusedPort, "unload-trace/", 5);
    }
    platform::UnloadModule(module);
    return 0;
}

void VisitInThread(Visit& v) {
    platform::Thread* thread = platform::StartThread(&VisitScale, &v);
    ASSERT_NE(nullptr, thread);
    platform::JoinThread(thread);
    ASSERT_TRUE(v.loaded);
    EXPECT_GT(v.connection, 0);
    EXPECT_EQ(1, v.closed);
    EXPECT_EQ(-1, v.refused);
#if defined(_WIN32)
    EXPECT_EQ(nullptr, platform::ModuleByName("Wirex.dll")) << "the library stayed loaded";
#endif
}

// A scale's links stay with it until it stops, so each round has a scale of its own, stopped
// before the count.
void VisitRounds(int rounds) {
    OneScale scale;
    Visit v;
    v.address = scale.Address();
    v.port = scale.RxPort();
    v.refusedPort = FreePort(scale.Address());
    for (int i = 0; i < rounds; ++i)
        VisitInThread(v);
    EXPECT_EQ(static_cast<size_t>(rounds), scale.Journal().size()) << "registers received";
}

TEST(WirexUnload, ThreadsThatUnloadTheLibraryLeaveNoHandles) {
    std::filesystem::create_directories("unload-trace");
    // The first visit sets up what the process keeps (the socket layer, the trace file).
    VisitRounds(1);
    ProcessCounts before = CountProcessResources();
    HandleList beforeList = ListHandles();
    VisitRounds(20);
#if defined(_WIN32)
    // Threads may take a moment to be gone from the system's lists after they were joined.
    ProcessCounts now = CountProcessResources();
    for (int wait = 0; wait < 250 && now.handles != before.handles; ++wait) {
        platform::SleepMilliseconds(20);
        now = CountProcessResources();
    }
    // This program also runs a simulated scale, so the threads runtime's one late Event may
    // come during these rounds (see AcceptRuntimesLateEvent); nothing else may be left.
    if (now.handles == before.handles + 1 && AcceptRuntimesLateEvent(beforeList)) return;
    EXPECT_EQ(before.handles, now.handles)
        << "handles left open:\n"
        << DescribeHandles() << "changed since the rounds began:\n"
        << DescribeHandleChanges(beforeList, ListHandles());
#else
    (void)before;
    GTEST_SKIP() << "the threads runtime that leaked here is linked only into the Windows DLL";
#endif
}

} // namespace
} // namespace contract

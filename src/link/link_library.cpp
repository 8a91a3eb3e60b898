#include "link/link_library.h"

#include <atomic>
#include <cstdio>

namespace {

template <typename F> bool Bind(F& entry, platform::Module module, const char* name) {
    entry = reinterpret_cast<F>(platform::FindFunction(module, name));
    return entry != nullptr;
}

void WriteMessage(const ResourceText& resources, unsigned id) {
    char text[kResourceStringSize];
    resources.LoadLocalizedString(id, text);
    // One call per line, so that workers failing at once do not mix their lines.
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

LinkLibrary::LinkLibrary(Lifetime lifetime) {
    library = platform::LoadModule("Wirex.dll");
    if (!library) {
        WriteMessage(resources, 104);
        status = LibraryMissing;
        return;
    }
    bool all = true;
    all &= Bind(ClientConnectEx2, library, "ClientConnectEx2");
    all &= Bind(ClientConnectFromEx2, library, "ClientConnectFromEx2");
    all &= Bind(ServerConnectEx2, library, "ServerConnectEx2");
    all &= Bind(ServerConnectToEx2, library, "ServerConnectToEx2");
    all &= Bind(ClientCloseEx2, library, "ClientCloseEx2");
    all &= Bind(ServerCloseEx2, library, "ServerCloseEx2");
    all &= Bind(SendRegisterEx2, library, "SendRegisterEx2");
    all &= Bind(ReadRegisterEx2, library, "ReadRegisterEx2");
    all &= Bind(StopReceiving, library, "StopReceiving");
    all &= Bind(SaveLog, library, "SaveLog");
    if (!all) {
        WriteMessage(resources, 105);
        Release();
        status = FunctionMissing;
        return;
    }
    static std::atomic<bool> moduleKept{false};
    if (lifetime == Lifetime::StayLoaded && !moduleKept.exchange(true)) keepsModule_ = true;
}

LinkLibrary::~LinkLibrary() {
    if (!keepsModule_) Release();
}

void LinkLibrary::Release() {
    if (library) platform::UnloadModule(library);
    library = nullptr;
    ClearEntries();
}

void LinkLibrary::ClearEntries() {
    ClientConnectEx2 = nullptr;
    ClientConnectFromEx2 = nullptr;
    ServerConnectEx2 = nullptr;
    ServerConnectToEx2 = nullptr;
    ClientCloseEx2 = nullptr;
    ServerCloseEx2 = nullptr;
    SendRegisterEx2 = nullptr;
    ReadRegisterEx2 = nullptr;
    StopReceiving = nullptr;
    SaveLog = nullptr;
}

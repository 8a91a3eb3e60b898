/*
 * Loads the communication library, resolves its entries by name and keeps the reason when either
 * step fails. The constructor does all of it and leaves the outcome in `status`. A failure is
 * printed and then stored in one process-wide record, guarded by a lock, where the newest replaces
 * the one before and a later success clears nothing.
 */
#include "link/link_library.h"

#include <atomic>
#include <cstdio>
#include <utility>

namespace {

const char* const kLibraryName = "Wirex.dll";

platform::Lock& FailureLock() {
    static platform::Lock lock;
    return lock;
}
// Touch the returned record only while holding FailureLock().
LinkLibraryFailure& LastFailure() {
    static LinkLibraryFailure failure;
    return failure;
}

// The file name is looked up before the lock is taken, which keeps the locked part down to one
// assignment.
void RecordFailure(LinkLibraryFailure failure) {
    failure.file = platform::ModuleFileName(kLibraryName);
    platform::LockGuard guard(FailureLock());
    LastFailure() = std::move(failure);
}

// Binds one entry; the first one missing is kept in `failure`.
template <typename F>
bool Bind(F& entry, platform::Module module, const char* name, LinkLibraryFailure& failure) {
    std::string reason;
    entry = reinterpret_cast<F>(platform::FindFunction(module, name, &reason));
    // Later misses change nothing: with SendRegisterEx2 and SaveLog both missing, the record names
    // SendRegisterEx2, which is bound first.
    if (!entry && failure.missingFunction.empty()) {
        failure.missingFunction = name;
        failure.reason = reason;
    }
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

LinkLibraryFailure LastLinkLibraryFailure() {
    platform::LockGuard guard(FailureLock());
    // The copy is made before the guard is destroyed, so the caller's record cannot change under
    // it.
    return LastFailure();
}

LinkLibrary::LinkLibrary(Lifetime lifetime) {
    LinkLibraryFailure failure;
    library = platform::LoadModule(kLibraryName, &failure.reason);
    if (!library) {
        WriteMessage(resources, 104);
        RecordFailure(std::move(failure));
        status = LibraryMissing;
        return;
    }
    bool all = true;
    // &= does not short-circuit, so each entry is tried even after a miss.
    all &= Bind(ClientConnectEx2, library, "ClientConnectEx2", failure);
    all &= Bind(ClientConnectFromEx2, library, "ClientConnectFromEx2", failure);
    all &= Bind(ServerConnectEx2, library, "ServerConnectEx2", failure);
    all &= Bind(ServerConnectToEx2, library, "ServerConnectToEx2", failure);
    all &= Bind(ClientCloseEx2, library, "ClientCloseEx2", failure);
    all &= Bind(ServerCloseEx2, library, "ServerCloseEx2", failure);
    all &= Bind(SendRegisterEx2, library, "SendRegisterEx2", failure);
    all &= Bind(ReadRegisterEx2, library, "ReadRegisterEx2", failure);
    all &= Bind(StopReceiving, library, "StopReceiving", failure);
    all &= Bind(SaveLog, library, "SaveLog", failure);
    if (!all) {
        WriteMessage(resources, 105);
        failure.found = true;
        // The path has to be read before Release(), which unloads the module and clears the
        // handle.
        failure.path = platform::ModulePath(library);
        RecordFailure(std::move(failure));
        Release();
        status = FunctionMissing;
        return;
    }
    static std::atomic<bool> moduleKept{false};
    // exchange lets exactly one of several competing threads see false. A ReleaseAtEnd binding
    // never reaches it, and a failed one has already returned, so neither uses up the flag.
    if (lifetime == Lifetime::StayLoaded && !moduleKept.exchange(true)) keepsModule_ = true;
}

LinkLibrary::~LinkLibrary() {
    if (!keepsModule_) Release();
}

// Calling it again is harmless: the null handle skips the unload, so the destructor does not drop
// a second reference.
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

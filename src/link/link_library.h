// A binding of the communication library Wirex.dll: its ten functions, whether they were all
// found, and the module. Every user creates one of its own.
#pragma once

#include <cstdint>
#include <string>

#include "kestrolan.h"
#include "platform/resource_text.h"
#include "platform/platform.h"

namespace wirex {
// The communication library's convention is the library's own: __stdcall on 32-bit Windows.
using ClientConnectEx2 = int(KESTROLAN_CALL*)(const char* ip, int port, const char* logPath,
                                              int timeLimit);
using ClientConnectFromEx2 = int(KESTROLAN_CALL*)(const char*, const char*, int, const char*, int);
using ServerConnectEx2 = int(KESTROLAN_CALL*)(int, const char*, int);
using ServerConnectToEx2 = int(KESTROLAN_CALL*)(int64_t listenAddress, int port,
                                                int64_t senderAddress, int connectSeconds,
                                                const char* logPath, int readSeconds);
using ClientCloseEx2 = int(KESTROLAN_CALL*)(int connection, const char* logPath);
using ServerCloseEx2 = int(KESTROLAN_CALL*)(int server, int mode, const char* logPath);
using SendRegisterEx2 = int(KESTROLAN_CALL*)(int connection, const char* data, int length,
                                             const char* logPath, int timeLimit,
                                             unsigned char rangeMode);
using ReadRegisterEx2 = int(KESTROLAN_CALL*)(int server, char* buffer, int* length,
                                             const char* logPath, int readSeconds,
                                             unsigned char flag);
using StopReceiving = int(KESTROLAN_CALL*)(int server, const char* logPath);
using SaveLog = int(KESTROLAN_CALL*)(const char* logPath, const char* text);
} // namespace wirex

// Why a binding of the communication library could not be made: the file looked for, whether
// one was loaded (and then lacked a function) and the system's reason.
struct LinkLibraryFailure {
    std::string file;            // the name looked for ("Wirex.dll", "libwirex.so")
    bool found = false;          // a file was loaded, but it lacked missingFunction
    std::string path;            // that file, when found and the system names it
    std::string missingFunction; // the first of the ten it lacked, when found
    std::string reason;          // the system's words (dlerror's text, GetLastError's message)
};

// The failure of the binding that failed last in this process; file empty before the first.
// The library is one file for the whole process, so the last failure speaks for every worker
// of a job that could not bind it.
LinkLibraryFailure LastLinkLibraryFailure();

class LinkLibrary {
  public:
    enum Status : uint16_t { Loaded = 0, LibraryMissing = 1, FunctionMissing = 2 };
    // Send workers release the library when they are done. With StayLoaded the module stays
    // loaded for the rest of the process once it has been bound: the first such binding that
    // loads it keeps its reference for good, and later ones release theirs when they end, so
    // the module's reference count does not grow with every binding.
    enum class Lifetime { ReleaseAtEnd, StayLoaded };

    // Loads "Wirex.dll" and binds the ten functions. When the library or one function is
    // missing, writes string 104 or 105 (in the thread's language) and a line end to standard
    // output, leaves status at LibraryMissing or FunctionMissing and records why for
    // LastLinkLibraryFailure.
    explicit LinkLibrary(Lifetime lifetime = Lifetime::ReleaseAtEnd);
    ~LinkLibrary();
    LinkLibrary(const LinkLibrary&) = delete;
    LinkLibrary& operator=(const LinkLibrary&) = delete;

    // Gives up this binding's reference to the module now (destruction also does it, except for
    // the binding that keeps a StayLoaded module). The function entries must not be called
    // afterwards.
    void Release();

    wirex::ClientConnectEx2 ClientConnectEx2 = nullptr;
    wirex::ClientConnectFromEx2 ClientConnectFromEx2 = nullptr;
    wirex::ServerConnectEx2 ServerConnectEx2 = nullptr;
    wirex::ServerConnectToEx2 ServerConnectToEx2 = nullptr;
    wirex::ClientCloseEx2 ClientCloseEx2 = nullptr;
    wirex::ServerCloseEx2 ServerCloseEx2 = nullptr;
    wirex::SendRegisterEx2 SendRegisterEx2 = nullptr;
    wirex::ReadRegisterEx2 ReadRegisterEx2 = nullptr;
    wirex::StopReceiving StopReceiving = nullptr;
    wirex::SaveLog SaveLog = nullptr;
    uint16_t status = Loaded;
    platform::Module library = nullptr;
    ResourceText resources;

  private:
    void ClearEntries();
    bool keepsModule_ = false; // the StayLoaded binding whose reference is never released
};

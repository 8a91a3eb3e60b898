// A binding of the communication library Wirex.dll: its ten functions, whether they were all
// found, and the module. Every user creates one of its own.
#pragma once

#include <cstdint>

#include "platform/resource_text.h"
#include "platform/platform.h"

namespace wirex {
using ClientConnectEx2 = int (*)(const char* ip, int port, const char* logPath, int timeLimit);
using ClientConnectFromEx2 = int (*)(const char*, const char*, int, const char*, int);
using ServerConnectEx2 = int (*)(int, const char*, int);
using ServerConnectToEx2 = int (*)(int64_t listenAddress, int port, int64_t senderAddress,
                                   int connectSeconds, const char* logPath, int readSeconds);
using ClientCloseEx2 = int (*)(int connection, const char* logPath);
using ServerCloseEx2 = int (*)(int server, int mode, const char* logPath);
using SendRegisterEx2 = int (*)(int connection, const char* data, int length, const char* logPath,
                                int timeLimit, unsigned char rangeMode);
using ReadRegisterEx2 = int (*)(int server, char* buffer, int* length, const char* logPath,
                                int readSeconds, unsigned char flag);
using StopReceiving = int (*)(int server, const char* logPath);
using SaveLog = int (*)(const char* logPath, const char* text);
} // namespace wirex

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
    // output and leaves status at LibraryMissing or FunctionMissing.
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

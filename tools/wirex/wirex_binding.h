// Binds the ten functions of the communication library by name at run time, from the
// program's own folder, as a host does. For programs of ours that check the library itself.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "wirex.h"

// Loads the library on construction and looks up its functions by exported name, keeping one typed
// pointer for each until destruction unloads the module. A failed load or lookup raises no error
// and leaves null pointers, so call Complete() before using them. The pointers must not be used
// after this object is gone.
struct WirexBinding {
    decltype(&ClientConnectEx2) clientConnect = nullptr;
    decltype(&ClientConnectFromEx2) clientConnectFrom = nullptr;
    decltype(&ServerConnectEx2) serverConnect = nullptr;
    decltype(&ServerConnectToEx2) serverConnectTo = nullptr;
    decltype(&ClientCloseEx2) clientClose = nullptr;
    decltype(&ServerCloseEx2) serverClose = nullptr;
    decltype(&SendRegisterEx2) sendRegister = nullptr;
    decltype(&ReadRegisterEx2) readRegister = nullptr;
    decltype(&StopReceiving) stopReceiving = nullptr;
    decltype(&SaveLog) saveLog = nullptr;
    void* module = nullptr;

    WirexBinding() {
#if defined(_WIN32)
        module = reinterpret_cast<void*>(LoadLibraryA("Wirex.dll"));
#else
        char self[4096];
        // readlink writes no terminator, so one byte is held back for it.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string folder = ".";
        if (n > 0) {
            self[n] = '\0';
            folder.assign(self);
            // Cuts from the last slash on: "/opt/app/check" becomes "/opt/app". If the link can't
            // be read, the folder stays ".".
            folder.erase(folder.find_last_of('/'));
        }
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
        module = dlopen((folder + "/libwirex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        // Stops before any lookup, since a null handle can make dlsym search the symbols already
        // loaded in the process.
        if (!module) return;
        Bind(clientConnect, "ClientConnectEx2");
        Bind(clientConnectFrom, "ClientConnectFromEx2");
        Bind(serverConnect, "ServerConnectEx2");
        Bind(serverConnectTo, "ServerConnectToEx2");
        Bind(clientClose, "ClientCloseEx2");
        Bind(serverClose, "ServerCloseEx2");
        Bind(sendRegister, "SendRegisterEx2");
        Bind(readRegister, "ReadRegisterEx2");
        Bind(stopReceiving, "StopReceiving");
        Bind(saveLog, "SaveLog");
    }
    ~WirexBinding() {
#if defined(_WIN32)
        if (module) FreeLibrary(reinterpret_cast<HMODULE>(module));
#else
        if (module) dlclose(module);
#endif
    }
    // A copy would release the same module handle a second time.
    WirexBinding(const WirexBinding&) = delete;
    WirexBinding& operator=(const WirexBinding&) = delete;

    bool Complete() const {
        return clientConnect && clientConnectFrom && serverConnect && serverConnectTo &&
               clientClose && serverClose && sendRegister && readRegister && stopReceiving &&
               saveLog;
    }

  private:
    // F is deduced from the member, so the cast takes its signature from the declaration in
    // wirex.h; the lookup itself checks only the name.
    template <typename F> void Bind(F& entry, const char* name) {
#if defined(_WIN32)
        entry = reinterpret_cast<F>(
            reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name)));
#else
        entry = reinterpret_cast<F>(dlsym(module, name));
#endif
    }
};

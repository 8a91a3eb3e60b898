/*
 * Counts and names what the current process holds open by asking about each candidate handle value
 * in turn. Threads come from a snapshot of the whole system, filtered by process id. For the
 * descriptions a value is first tried as a socket and otherwise named through NtQueryObject.
 * DescribeHandles folds the values into totals per kind, ListHandles keeps one entry per value;
 * neither sees values from kHighestHandle up.
 */
#include "support/process_probe.h"

#include <winsock2.h>
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <map>

namespace {

// Handle values are multiples of 4; a value that GetHandleInformation accepts is open. Wine
// answers GetProcessHandleCount with 0, so the handles are counted one by one there.
constexpr uintptr_t kHighestHandle = 1 << 14;

template <typename F> void ForEachOpenHandle(F f) {
    // The bound itself is left out: the values 4 to 16380 are tried, 4095 in all.
    for (uintptr_t value = 4; value < kHighestHandle; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) f(value);
    }
}

bool IsSocket(uintptr_t value) {
    int type = 0;
    int size = sizeof type;
    return getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE,
                      reinterpret_cast<char*>(&type), &size) == 0;
}

} // namespace

ProcessCounts CountProcessResources() {
    ProcessCounts counts;
    DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry;
        // Thread32First fails unless dwSize holds the size of the structure.
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == self) ++counts.threads;
        // Closed before the handles are counted, so that the snapshot's own handle is not among
        // them.
        CloseHandle(snapshot);
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) {
        counts.handles = static_cast<int>(handles);
    } else {
        ForEachOpenHandle([&](uintptr_t) { ++counts.handles; });
    }
    return counts;
}

// The kind of a handle ("Event", "Thread", ...), as the system names it.
std::string HandleKind(uintptr_t value) {
    // The call writes a UNICODE_STRING and then its characters into this one buffer, so the
    // alignment must suit the pointer in that structure.
    alignas(8) char buffer[512];
    ULONG length = 0;
    if (NtQueryObject(reinterpret_cast<HANDLE>(value), static_cast<OBJECT_INFORMATION_CLASS>(2),
                      buffer, sizeof buffer, &length) != 0)
        return "?";
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    std::string kind;
    // Length is in bytes, not characters: "Event" has Length 10 and takes five turns.
    for (USHORT i = 0; i < name->Length / 2; ++i)
        kind += static_cast<char>(name->Buffer[i]);
    return kind;
}

std::string DescribeHandles() {
    std::map<std::string, int> kinds;
    ForEachOpenHandle(
        [&](uintptr_t value) { ++kinds[IsSocket(value) ? "socket" : HandleKind(value)]; });
    std::string text;
    for (const auto& kind : kinds)
        text += kind.first + " " + std::to_string(kind.second) + "\n";
    return text;
}

namespace {

// A name as the system keeps it (ObjectNameInformation); empty for unnamed objects.
std::string HandleName(uintptr_t value) {
    alignas(8) char buffer[2048];
    ULONG length = 0;
    if (NtQueryObject(reinterpret_cast<HANDLE>(value), static_cast<OBJECT_INFORMATION_CLASS>(1),
                      buffer, sizeof buffer, &length) != 0)
        return "";
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    std::string text;
    // An unnamed object can have a null Buffer; characters beyond ASCII become '?'.
    for (USHORT i = 0; name->Buffer != nullptr && i < name->Length / 2; ++i)
        text += name->Buffer[i] < 128 ? static_cast<char>(name->Buffer[i]) : '?';
    return text;
}

} // namespace

HandleList ListHandles() {
    HandleList list;
    ForEachOpenHandle([&](uintptr_t value) {
        list[value] =
            IsSocket(value) ? std::string("socket") : HandleKind(value) + " " + HandleName(value);
    });
    return list;
}

const bool kSystemOpensOneLateHandle = true;

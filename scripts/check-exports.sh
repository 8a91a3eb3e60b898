#!/usr/bin/env bash
# Checks the built Windows DLLs: the exact exported names, and no dependency outside the system.
set -u
bin=${1:-build/windows/bin}
status=0
objdump=x86_64-w64-mingw32-objdump
check() { # dll names...
    local dll=$1
    shift
    local table
    table=$($objdump -p "$bin/$dll") || { echo "$dll: cannot read"; status=1; return; }
    # 32-bit __stdcall exports keep their plain names too: no Name@N a host would have to ask for.
    local decorated
    decorated=$(echo "$table" | sed -n '/Ordinal\/Name Pointer/,/^$/p' | grep -E '^\s+\[ *[0-9]+\] .*@')
    [ -z "$decorated" ] || { echo "$dll: decorated names: $decorated"; status=1; }
    local name
    for name in "$@"; do
        echo "$table" | grep -qE "^\s+\[ *[0-9]+\] $name\$" || { echo "$dll: $name not exported"; status=1; }
    done
    local deps
    deps=$(echo "$table" | sed -n 's/^\s*DLL Name: //p' | grep -viE \
        '^(kernel32|user32|gdi32|winmm|ws2_32|msvcrt|advapi32|ntdll|comctl32|shell32|ole32)\.dll$')
    [ -z "$deps" ] || { echo "$dll: depends on $deps"; status=1; }
}
check Kestrolan.dll RegistersSend RegistersSend2 ItemsSend ItemsSend2 MultiImageSendBytes \
    DataSend DataSend2 DataSend3 ReadRegister ReadRegisterEx CancelReadRegister \
    DataSync DataSync2 DataSync3 CheckItems CheckItems2 \
    KestrolanSetEventCallback KestrolanCancel KestrolanLastReport KestrolanVersion \
    KestrolanSetOption KestrolanGetOption DataSendFiles DataSyncFiles DataSyncPlan CheckFiles \
    KestrolanReportScaleCount KestrolanReportScale
if [ -f "$bin/Wirex.dll" ]; then
    check Wirex.dll ClientConnectEx2 ClientConnectFromEx2 ServerConnectEx2 ServerConnectToEx2 \
        ClientCloseEx2 ServerCloseEx2 SendRegisterEx2 ReadRegisterEx2 StopReceiving SaveLog
fi
[ $status = 0 ] && echo "exports and dependencies as expected"
exit $status

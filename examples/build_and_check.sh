#!/bin/sh
# build_and_check.sh LANG ROOT LIBS SCALESIM STAGE: builds the example of LANG as its own comment
# says a user builds it, in the empty folder STAGE with the files of folder LIBS (the library and
# the communication library) beside it, and runs check_example.py against it.
#   LANG      c, c-windows or c-windows-x86 (mingw for x64 or x86, run under Wine: WINEPREFIX
#             set), csharp or pascal
#   ROOT      a source tree or an unpacked package: include/, bindings/, examples/ (and x64/lib/
#             or x86/lib/ with the import library for c-windows, c-windows-x86)
set -e
lang=$1 root=$2 libs=$3 scalesim=$4 stage=$5
rm -rf "$stage" && mkdir -p "$stage"
cp "$libs"/* "$stage/"
driver="$root/examples/check_example.py"
cd "$stage"
case "$lang" in
c)
    cp "$root/examples/c/sync_scales.c" .
    cc -I"$root/include" sync_scales.c -L. -lkestrolan -pthread '-Wl,-rpath,$ORIGIN' -o sync_scales
    exec /usr/bin/python3 "$driver" "$scalesim" "$stage/run" -- "$stage/sync_scales" ;;
c-windows)
    cp "$root/examples/c/sync_scales.c" .
    x86_64-w64-mingw32-gcc -I"$root/include" sync_scales.c -L"$root/x64/lib" -lKestrolan -o sync_scales.exe
    # No interrupt under Wine: a console's Ctrl-C cannot be sent to it from here.
    exec /usr/bin/python3 "$driver" "$scalesim" "$stage/run" --no-cancel -- \
        /usr/lib/wine/wine64 "$stage/sync_scales.exe" ;;
c-windows-x86)
    cp "$root/examples/c/sync_scales.c" .
    i686-w64-mingw32-gcc -I"$root/include" sync_scales.c -L"$root/x86/lib" -lKestrolan -o sync_scales.exe
    exec /usr/bin/python3 "$driver" "$scalesim" "$stage/run" --no-cancel -- \
        /usr/lib/wine/wine "$stage/sync_scales.exe" ;;
csharp)
    cp "$root/bindings/csharp/Kestrolan.cs" "$root/bindings/csharp/KestrolanReport.cs" \
        "$root/examples/csharp/SyncScales.cs" .
    mcs -nologo -out:SyncScales.exe Kestrolan.cs KestrolanReport.cs SyncScales.cs
    exec /usr/bin/python3 "$driver" "$scalesim" "$stage/run" -- mono "$stage/SyncScales.exe" ;;
pascal)
    cp "$root/bindings/pascal/kestrolan.pas" "$root/examples/pascal/sync_scales.pas" .
    fpc '-k-rpath=$ORIGIN' sync_scales.pas >fpc.log || { cat fpc.log; exit 1; }
    exec /usr/bin/python3 "$driver" "$scalesim" "$stage/run" -- "$stage/sync_scales" ;;
*)
    echo "build_and_check.sh: no example for $lang" >&2
    exit 2 ;;
esac

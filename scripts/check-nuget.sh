#!/usr/bin/env bash
# Checks dist/Kestrolan.VERSION.nupkg as a .NET user meets it: its .nuspec names the package and
# its version, it carries the assembly and the native library of each runtime (the Windows ones
# PE32+ and PE32, x86's exports undecorated), and the C# example compiled against the package's
# assembly alone (not the binding's sources) syncs two simulated scales on Mono, with the
# package's linux-x64 library and the tarball's stand-in beside it.
#
#   scripts/check-nuget.sh DIST LINUX_FOLDER WORK
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dist=$1 linux=$2 work=$3
version=$(sed -n 's/^project(Kestrolan VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
package="$dist/Kestrolan.$version.nupkg"
rm -rf "$work" && mkdir -p "$work/package" "$work/host"
unzip -q "$package" -d "$work/package"
p="$work/package"

grep -q "<id>Kestrolan</id>" "$p/Kestrolan.nuspec" && grep -q "<version>$version</version>" \
    "$p/Kestrolan.nuspec" || { echo "the .nuspec does not name Kestrolan $version"; exit 1; }
for f in lib/net45/Kestrolan.Interop.dll runtimes/win-x64/native/Kestrolan.dll \
    runtimes/win-x86/native/Kestrolan.dll runtimes/linux-x64/native/libkestrolan.so "[Content_Types].xml" \
    _rels/.rels; do
    [ -f "$p/$f" ] || { echo "the package lacks $f"; exit 1; }
done
file "$p/runtimes/win-x64/native/Kestrolan.dll" | grep -q "PE32+ executable (DLL).*x86-64" ||
    { echo "win-x64: $(file -b "$p/runtimes/win-x64/native/Kestrolan.dll")"; exit 1; }
file "$p/runtimes/win-x86/native/Kestrolan.dll" | grep -q "PE32 executable (DLL).*Intel 80386" ||
    { echo "win-x86: $(file -b "$p/runtimes/win-x86/native/Kestrolan.dll")"; exit 1; }
if i686-w64-mingw32-objdump -p "$p/runtimes/win-x86/native/Kestrolan.dll" |
    sed -n '/Ordinal\/Name Pointer/,/^$/p' | grep -q '@'; then
    echo "win-x86: decorated export names"
    exit 1
fi

# The host: the example, compiled against the assembly as a project referencing the package is.
cp "$root/examples/csharp/SyncScales.cs" "$p/lib/net45/Kestrolan.Interop.dll" "$work/host/"
cp "$p/runtimes/linux-x64/native/libkestrolan.so" "$linux/stand-in-communication-library/libwirex.so" \
    "$work/host/"
(cd "$work/host" && mcs -nologo -r:Kestrolan.Interop.dll -out:SyncScales.exe SyncScales.cs)
exec /usr/bin/python3 "$linux/examples/check_example.py" "$linux/bin/scalesim" "$work/run" -- \
    mono "$work/host/SyncScales.exe"

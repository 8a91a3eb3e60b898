#!/usr/bin/env bash
# Checks the packages of dist/ (scripts/package.sh) as a new user meets them, each unpacked into
# an empty folder and using nothing of the tree:
#   - the C example built with mingw against the Windows SDK alone, for x64 and for x86, run
#     under 64-bit and 32-bit Wine;
#   - the C example built natively against the Linux tarball;
#   - the C# example compiled with mcs from the packaged binding, run on Mono;
#   - the Pascal example built with the documented fpc command;
#   - the wheel installed into a fresh venv (bindings/python/tests/wheel_check.sh);
#   - the export check of the packaged bindings, and that it fails for a binding lacking one;
#   - every relative link of the packaged docs names a file that the package holds;
#   - the NuGet package (scripts/check-nuget.sh);
#   - the tarball's programs on a bare Debian 12 (scripts/check-bare-system.sh).
# Each example runs against the tarball's scalesim on loopback (examples/check_example.py).
#
#   scripts/check-packages.sh [DIST]
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "${1:-$root/dist}" && pwd)
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

version=$(sed -n 's/^project(Kestrolan VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
work=$(mktemp -d /tmp/kestrolan-packages.XXXXXX)
own_session=0
cleanup() {
    [ "$own_session" = 1 ] && stop_windows_session
    rm -rf "$work"
}
trap cleanup EXIT

failed=()
check() { # name command...
    local name=$1
    shift
    echo "--> $name"
    if ! "$@"; then
        echo "FAILED: $name"
        failed+=("$name")
    fi
}

mkdir -p "$work/linux" "$work/windows"
tar -xzf "$dist/kestrolan-$version-linux-x64.tar.gz" -C "$work/linux" || failed+=("unpacking the tarball")
unzip -q "$dist/kestrolan-$version-windows.zip" -d "$work/windows" || failed+=("unpacking the zip")
lin="$work/linux/kestrolan-$version-linux-x64"
sdk="$work/windows/kestrolan-$version-windows"
scalesim="$lin/bin/scalesim"

# The library and the stand-in communication library, as a user puts them beside a program.
mkdir -p "$work/libs-linux" "$work/libs-windows" "$work/libs-windows-x86"
cp "$lin/bin/libkestrolan.so" "$lin/stand-in-communication-library/libwirex.so" "$work/libs-linux/"
cp "$sdk/x64/bin/Kestrolan.dll" "$sdk/x64/stand-in-communication-library/Wirex.dll" "$work/libs-windows/"
cp "$sdk/x86/bin/Kestrolan.dll" "$sdk/x86/stand-in-communication-library/Wirex.dll" \
    "$work/libs-windows-x86/"

example() { # lang root libs
    "$lin/examples/build_and_check.sh" "$1" "$2" "$3" "$scalesim" "$work/example-$1"
}

c_windows() { # lang libs
    if [ -z "${WINEPREFIX:-}" ]; then
        start_windows_session "$root/build/windows"
        own_session=1
    fi
    example "$1" "$sdk" "$2"
}

csharp() {
    # The zip and the tarball carry the same binding; the example is built from the zip's.
    cmp "$sdk/bindings/csharp/Kestrolan.cs" "$lin/bindings/csharp/Kestrolan.cs" &&
        cmp "$sdk/bindings/csharp/KestrolanReport.cs" "$lin/bindings/csharp/KestrolanReport.cs" &&
        example csharp "$sdk" "$work/libs-linux"
}

wheel() {
    local wheels=("$dist"/*.whl)
    [ -f "${wheels[0]}" ] || { echo "no wheel in $dist"; return 1; }
    [ -f "$root/bindings/python/tests/wheel_check.sh" ] ||
        { echo "bindings/python/tests/wheel_check.sh is not in this tree"; return 1; }
    bash "$root/bindings/python/tests/wheel_check.sh" "${wheels[0]}" "$scalesim" \
        "$lin/examples/python/sync_scales.py"
}

# The packaged bindings declare every export of the packaged header; a copy of the C# binding
# with one declaration taken out must fail the same check.
exports() {
    local checker="$root/bindings/check_bindings.py"
    [ -f "$checker" ] || { echo "bindings/check_bindings.py is not in this tree"; return 1; }
    local b="$lin/bindings"
    /usr/bin/python3 "$checker" --header "$lin/include/kestrolan.h" --python "$b/python/kestrolan" \
        --csharp "$b/csharp/Kestrolan.cs" --pascal "$b/pascal/kestrolan.pas" || return 1
    local lacking="$work/lacking.cs"
    sed '/static extern IntPtr CheckFiles(/d' "$b/csharp/Kestrolan.cs" >"$lacking"
    if /usr/bin/python3 "$checker" --header "$lin/include/kestrolan.h" --csharp "$lacking" \
        >"$work/lacking.log" 2>&1; then
        echo "the export check passed a C# binding without CheckFiles"
        return 1
    fi
    echo "the export check refused a C# binding without CheckFiles: $(tail -1 "$work/lacking.log")"
}

check "C example, Windows SDK x64, under Wine" c_windows c-windows "$work/libs-windows"
check "C example, Windows SDK x86, under 32-bit Wine" c_windows c-windows-x86 "$work/libs-windows-x86"
check "C example, Linux tarball" example c "$lin" "$work/libs-linux"
check "C# example on Mono" csharp
check "Pascal example" example pascal "$lin" "$work/libs-linux"
check "wheel in a fresh venv" wheel
check "export check of the bindings" exports
check "links of the packaged docs" /usr/bin/python3 "$root/scripts/check-doc-links.py" "$lin" "$sdk"
check "NuGet package: a Mono host built against its assembly" "$root/scripts/check-nuget.sh" "$dist" "$lin" "$work/nuget"
check "the tarball's programs on a bare Debian 12" "$root/scripts/check-bare-system.sh" "$lin"

if [ ${#failed[@]} -gt 0 ]; then
    echo "packages: FAILED: ${failed[*]}"
    exit 1
fi
echo "packages: every check passed"

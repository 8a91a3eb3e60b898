#!/usr/bin/env bash
# Builds the packages into dist/, from the sources alone (its own build trees under
# build/package-*, made afresh):
#   kestrolan-VERSION-windows.zip        the Windows SDK: x64/ and x86/ (32-bit hosts), each with
#                                        Kestrolan.dll, kestrolan.exe, scalesim.exe, the import
#                                        library and .def and the stand-in; the header, docs,
#                                        bindings, examples
#   Kestrolan.VERSION.nupkg              the NuGet package (scripts/package-nuget.sh)
#   kestrolan-agent-VERSION-x64.msi      the shop agent's installers, 64-bit and 32-bit
#   kestrolan-agent-VERSION-x86.msi      (scripts/package-msi.sh)
#   kestrolan-VERSION-linux-x64.tar.gz   libkestrolan.so, the header, kestrolan, scalesim, docs,
#                                        bindings, examples, packaging/ (the systemd unit)
#   kestrolan_VERSION_amd64.deb          the agent as a Debian package (scripts/package-deb.sh)
#   kestrolan-VERSION-symbols.tar.gz     the debug information of every binary above
#   the Python wheel                     bindings/python/build_wheel.py, with the stripped library
# The zip and the tarball carry the chain's page (chain-page/, built by the Linux tree) and its
# broker's configuration (packaging/mosquitto/).
# Binaries are release builds without debug information; each keeps a link to its symbols file.
# The stand-in communication library ships in a folder of its own, named as a stand-in.
# Prints the size of each package and the time taken. Exits non-zero when any package failed.
#
#   scripts/package.sh                 its own trees, from the sources alone
#   scripts/package.sh --reuse-trees   the test command's build/linux, build/windows and
#                                      build/windows-x86, which are
#                                      the same release builds (RelWithDebInfo) and already built:
#                                      the packaged targets are only brought up to date there
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs > 8 ? 8 : jobs))
begun=$SECONDS
reuse=0
[ "${1:-}" = "--reuse-trees" ] && reuse=1

# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
install_build_tools

version=$(sed -n 's/^project(Kestrolan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
dist="$root/dist"
stage="$root/build/package-stage"
rm -rf "$dist" "$stage"
mkdir -p "$dist" "$stage"
failed=()

build() { # name cmake-options...: a release tree with debug information, no tests, no benchmarks
    local name=$1
    shift
    if [ "$reuse" = 1 ] && [ -f "build/$name/CMakeCache.txt" ]; then
        grep -q '^CMAKE_BUILD_TYPE:STRING=RelWithDebInfo$' "build/$name/CMakeCache.txt" ||
            { echo "package.sh: build/$name is no RelWithDebInfo tree" >&2; return 1; }
        rm -rf "build/package-$name"
        ln -s "$name" "build/package-$name"
        cmake --build "build/$name" -j "$jobs" --target kestrolan kestrolan_cli wirex scalesim \
            >"build/package-$name.build.log" 2>&1 || { tail -30 "build/package-$name.build.log"; return 1; }
        return 0
    fi
    rm -rf "build/package-$name"
    cmake -S . -B "build/package-$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKESTROLAN_TESTS=OFF -DKESTROLAN_BENCH=OFF "$@" >"build/package-$name.configure.log" 2>&1 ||
        { cat "build/package-$name.configure.log"; return 1; }
    cmake --build "build/package-$name" -j "$jobs" --target kestrolan kestrolan_cli wirex scalesim \
        >"build/package-$name.build.log" 2>&1 || { tail -30 "build/package-$name.build.log"; return 1; }
}

# strip_into PREFIX SOURCE DEST SYMBOLS_DIR: DEST is SOURCE without debug information, and
# SYMBOLS_DIR/NAME.debug its symbols, which debuggers find through the link DEST keeps.
strip_into() {
    local prefix=$1 source=$2 dest=$3 symbols=$4 name
    name=$(basename "$dest")
    "${prefix}objcopy" --only-keep-debug "$source" "$symbols/$name.debug"
    "${prefix}objcopy" --strip-debug --strip-unneeded "$source" "$dest"
    (cd "$symbols" && "${prefix}objcopy" --add-gnu-debuglink="$name.debug" "$dest")
}

# The files every package carries beside its binaries.
common_files() { # dest
    local dest=$1
    mkdir -p "$dest/include" "$dest/docs" "$dest/bindings" "$dest/examples"
    cp include/kestrolan.h "$dest/include/"
    cp README.md "$dest/"
    cp docs/*.md "$dest/docs/"
    cp tools/wirex/PROTOCOL.md "$dest/docs/stand-in-protocol.md"
    cp -r bindings/csharp bindings/pascal bindings/python "$dest/bindings/"
    rm -rf "$dest"/bindings/*/tests
    if [ -f bindings/check_bindings.py ]; then cp bindings/check_bindings.py "$dest/bindings/"; fi
    cp -r examples/. "$dest/examples/"
    mkdir -p "$dest/packaging" && cp -r packaging/mosquitto "$dest/packaging/"
    cp -r build/package-linux/chain-dashboard "$dest/chain-page" # its MQTT client from npm
    find "$dest" -name __pycache__ -prune -exec rm -rf {} +
}

stand_in_note() { # dest file
    mkdir -p "$1"
    cat >"$1/README.txt" <<EOF
$2 here is a STAND-IN for the scales' communication library, for trying Kestrolan against
scalesim (the simulated scales) without hardware. It speaks TCP as docs/stand-in-protocol.md
describes, not as real scales do. Put the communication library of your scales beside your
program for real use; copy this one there only to test.
EOF
}

symbols="$stage/symbols"
mkdir -p "$symbols/linux" "$symbols/windows"

echo "==> building the Linux release tree"
if build linux && cmake --build build/package-linux --target chain_dashboard >/dev/null; then
    lin="$stage/kestrolan-$version-linux-x64"
    mkdir -p "$lin/bin"
    for f in libkestrolan.so kestrolan scalesim; do
        strip_into "" "build/package-linux/bin/$f" "$lin/bin/$f" "$symbols/linux"
    done
    stand_in_note "$lin/stand-in-communication-library" libwirex.so
    strip_into "" build/package-linux/bin/libwirex.so "$lin/stand-in-communication-library/libwirex.so" \
        "$symbols/linux"
    common_files "$lin"
    mkdir -p "$lin/packaging" && cp packaging/*.service "$lin/packaging/"
    tar -C "$stage" -czf "$dist/kestrolan-$version-linux-x64.tar.gz" "$(basename "$lin")"
    "$root/scripts/package-deb.sh" "$version" "$lin" "$dist/kestrolan_${version}_amd64.deb" >/dev/null || failed+=("deb")
else
    failed+=("linux tarball")
fi

# windows_binaries PRESET TOOLCHAIN ARCH PREFIX: one architecture's folder of the SDK.
windows_binaries() {
    local preset=$1 toolchain=$2 arch=$3 w=$4 f
    build "$preset" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" || return 1
    local out="$win/$arch"
    mkdir -p "$out/bin" "$out/lib" "$symbols/windows/$arch"
    for f in Kestrolan.dll kestrolan.exe scalesim.exe; do
        strip_into "$w" "build/package-$preset/bin/$f" "$out/bin/$f" "$symbols/windows/$arch"
    done
    cp "build/package-$preset/lib/libKestrolan.dll.a" "$out/lib/"
    cp res/kestrolan.def "$out/lib/Kestrolan.def"
    stand_in_note "$out/stand-in-communication-library" Wirex.dll
    strip_into "$w" "build/package-$preset/bin/Wirex.dll" \
        "$out/stand-in-communication-library/Wirex.dll" "$symbols/windows/$arch"
}

echo "==> building the Windows release trees (x64, x86)"
win="$stage/kestrolan-$version-windows"
if windows_binaries windows mingw-w64-x86_64.cmake x64 x86_64-w64-mingw32- &&
    windows_binaries windows-x86 mingw-w64-i686.cmake x86 i686-w64-mingw32-; then
    common_files "$win"
    (cd "$stage" && zip -qr "$dist/kestrolan-$version-windows.zip" "$(basename "$win")")
    for arch in x64 x86; do
        "$root/scripts/package-msi.sh" "$version" "$arch" "$win/$arch/bin" \
            "$win/$arch/stand-in-communication-library" "$win/docs" \
            "$dist/kestrolan-agent-$version-$arch.msi" >/dev/null || failed+=("agent msi $arch")
    done
else
    failed+=("windows zip")
fi

tar -C "$symbols" -czf "$dist/kestrolan-$version-symbols.tar.gz" .

echo "==> building the Python wheel"
if [ ! -f bindings/python/build_wheel.py ]; then
    echo "package.sh: bindings/python/build_wheel.py is not in this tree: no wheel" >&2
    failed+=("python wheel")
elif [ -z "${lin:-}" ]; then
    failed+=("python wheel")
else
    # The wheel carries the library and, as the binding finds it beside itself, the stand-in.
    mkdir -p "$stage/wheel-libraries"
    cp "$lin/bin/libkestrolan.so" "$lin/stand-in-communication-library/libwirex.so" \
        "$stage/wheel-libraries/"
    /usr/bin/python3 bindings/python/build_wheel.py "$dist" "$stage/wheel-libraries" ||
        failed+=("python wheel")
fi

echo "==> building the NuGet package"
"$root/scripts/package-nuget.sh" "$dist" "$stage/nuget" "$version" "$win" "${lin:-}" || failed+=("nuget package")

echo
echo "packages in dist/ ($((SECONDS - begun)) s):"
(cd "$dist" && for f in *; do printf '  %-48s %10s bytes\n' "$f" "$(stat -c %s "$f")"; done)
"$root/scripts/package-sizes.sh" "$dist" "$stage"
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi

# libmosquitto for the Windows build, with TLS: built with mingw-w64 from Debian's source
# packages of mosquitto and OpenSSL (fetched through deb_src.sh's shared deb-src list) into the
# mingw root (/usr/x86_64-w64-mingw32), as static libraries, where the Windows tree's CMake finds them.
# kestrolan.exe then needs no DLL of either. Sourced by scripts/lib.sh.

mosquitto_mingw_root=/usr/x86_64-w64-mingw32
mosquitto_mingw_cc=x86_64-w64-mingw32-gcc-posix

# The deb-src list that every install step fetching a source package shares (deb_src.sh).
mosquitto_mingw_sources() {
    add_deb_src_list && apt-get update -q >/dev/null
}

# OpenSSL's libssl.a and libcrypto.a (no shared libraries, no tests, no engines).
mosquitto_mingw_openssl() {
    local work=$1
    [ -f "$mosquitto_mingw_root/lib/libssl.a" ] && [ -f "$mosquitto_mingw_root/lib/libcrypto.a" ] &&
        return 0
    (cd "$work" && apt-get source -q --download-only openssl >/dev/null 2>&1) || return 1
    tar -C "$work" -xzf "$work"/openssl_*.orig.tar.gz || return 1
    local src
    src=$(find "$work" -maxdepth 1 -type d -name 'openssl-*' | head -1)
    (cd "$src" &&
        ./Configure mingw64 no-shared no-tests no-engine no-module \
            --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$mosquitto_mingw_root" \
            --libdir=lib >/dev/null &&
        make -j"${KESTROLAN_JOBS:-6}" build_libs >/dev/null 2>&1 &&
        make install_dev >/dev/null 2>&1) || { echo "mosquitto-mingw: OpenSSL did not build" >&2; return 1; }
}

# libmosquitto_static.a: the client library's sources with threads (mingw's winpthreads) and TLS.
mosquitto_mingw_library() {
    local work=$1
    [ -f "$mosquitto_mingw_root/lib/libmosquitto_static.a" ] && return 0
    (cd "$work" && apt-get source -q --download-only mosquitto >/dev/null 2>&1) || return 1
    tar -C "$work" -xzf "$work"/mosquitto_*.orig.tar.gz || return 1
    local src version objects=() file
    src=$(find "$work" -maxdepth 1 -type d -name 'mosquitto-*' | head -1)
    version=$(sed -nE 's/^set \(VERSION ([0-9.]+)\).*/\1/p' "$src/CMakeLists.txt")
    mkdir -p "$work/objects"
    for file in "$src"/lib/*.c; do
        "$mosquitto_mingw_cc" -O2 -c "$file" -o "$work/objects/$(basename "$file" .c).o" \
            -I"$src" -I"$src/lib" -I"$src/include" -I"$src/deps" \
            -DCMAKE -DVERSION="\"$version\"" -DWITH_THREADING -DWITH_TLS -DWITH_TLS_PSK -DWITH_EC \
            -DWITH_SOCKS -DLIBMOSQUITTO_STATIC -D_CRT_SECURE_NO_WARNINGS || return 1
        objects+=("$work/objects/$(basename "$file" .c).o")
    done
    x86_64-w64-mingw32-ar rcs "$work/libmosquitto_static.a" "${objects[@]}" &&
        install -m 644 "$work/libmosquitto_static.a" "$mosquitto_mingw_root/lib/" &&
        install -m 644 "$src/include/mosquitto.h" "$src/include/mqtt_protocol.h" \
            "$mosquitto_mingw_root/include/"
}

install_mosquitto_mingw() {
    [ -f "$mosquitto_mingw_root/lib/libmosquitto_static.a" ] &&
        [ -f "$mosquitto_mingw_root/lib/libssl.a" ] && return 0
    install_packages dpkg-dev perl make g++-mingw-w64-x86-64-posix || return 1
    mosquitto_mingw_sources || return 1
    local work
    work=$(mktemp -d)
    echo "==> building libmosquitto and OpenSSL for the Windows build (mingw-w64)"
    mosquitto_mingw_openssl "$work" && mosquitto_mingw_library "$work"
    local status=$?
    rm -rf "$work"
    return $status
}

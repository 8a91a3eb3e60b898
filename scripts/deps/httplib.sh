# cpp-httplib as the single header of Debian's source package: Debian's binary package is a
# Linux shared library (which the tarball's programs would then need), the header alone is
# header-only and compiles with mingw too. Fetched with apt-get source through a deb-src list
# of its own; the build looks for it in $httplib_dir (cmake: KESTROLAN_HTTPLIB_DIR).

httplib_dir=/opt/kestrolan/cpp-httplib

install_httplib_header() {
    [ -f "$httplib_dir/httplib.h" ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "cpp-httplib's header is missing (run as root to fetch it): $httplib_dir" >&2
        return 1
    fi
    install_packages dpkg-dev xz-utils || return 1
    add_deb_src_list || return 1
    local work
    work=$(mktemp -d)
    echo "==> fetching cpp-httplib's source package"
    apt-get update -q >/dev/null &&
        (cd "$work" && apt-get source -q cpp-httplib >/dev/null 2>&1) &&
        mkdir -p "$httplib_dir" &&
        cp "$work"/cpp-httplib-*/httplib.h "$work"/cpp-httplib-*/LICENSE "$httplib_dir"/
    local status=$?
    rm -rf "$work"
    [ $status = 0 ] || echo "cpp-httplib's source package could not be fetched" >&2
    return $status
}

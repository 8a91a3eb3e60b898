# A clean Debian root for checking the .deb (scripts/check-deb.sh): debootstrap's minimal
# bookworm with what the package depends on already in it, so that the check itself needs no
# network. Made once into build/deb-root.tar.gz; a root whose list of packages changed is made
# again.
deb_root_packages="adduser libcpp-httplib0.11 libstdc++6"

# prepare_deb_root ROOT_OF_THE_TREE: the tarball's path on standard output.
prepare_deb_root() {
    local top=$1 tarball=$1/build/deb-root.tar.gz stamp=$1/build/deb-root.packages
    if [ -f "$tarball" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$deb_root_packages" ]; then
        echo "$tarball"
        return 0
    fi
    install_packages debootstrap >&2 || return 1
    local root
    root=$(mktemp -d /tmp/kestrolan-deb-root.XXXXXX)
    chmod 0755 "$root" # it becomes the root folder: every user passes through it
    echo "==> making a clean Debian root for the package check (once)" >&2
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.log" 2>&1 &&
        chroot "$root" apt-get install -y -q --no-install-recommends $deb_root_packages >>"$root.log" 2>&1 &&
        chroot "$root" apt-get clean &&
        mkdir -p "$top/build" && tar -C "$root" -czf "$tarball" . &&
        echo "$deb_root_packages" >"$stamp" ||
        { tail -20 "$root.log" >&2; rm -rf "$root" "$root.log"; return 1; }
    rm -rf "$root" "$root.log"
    echo "$tarball"
}

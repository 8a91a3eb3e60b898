# A clean Debian root for checking the .deb (scripts/check-deb.sh): debootstrap's minimal
# bookworm with what the package depends on already in it, so that the check itself needs no
# network. Made once per machine, outside any work tree (a fresh clone, as CI has, finds it
# there): $KESTROLAN_CACHE (/var/cache/kestrolan by default)/deb-root.tar.gz. A root whose list
# of packages changed is made again. debootstrap takes the archive the machine's apt already
# uses (scripts/deps/deb_src.sh).
deb_root_packages="adduser libstdc++6"

# prepare_deb_root: the tarball's path on standard output.
prepare_deb_root() {
    local cache=${KESTROLAN_CACHE:-/var/cache/kestrolan}
    local tarball=$cache/deb-root.tar.gz stamp=$cache/deb-root.packages
    if [ -f "$tarball" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$deb_root_packages" ]; then
        echo "$tarball"
        return 0
    fi
    install_packages debootstrap >&2 || return 1
    local root uri begun=$SECONDS
    uri=$(debian_archive_uri) || return 1
    root=$(mktemp -d /tmp/kestrolan-deb-root.XXXXXX)
    chmod 0755 "$root" # it becomes the root folder: every user passes through it
    echo "==> making a clean Debian root for the package check (once per machine, in $cache)" >&2
    # shellcheck disable=SC2086 # the list is words
    debootstrap --variant=minbase bookworm "$root" "$uri" >"$root.log" 2>&1 &&
        chroot "$root" apt-get install -y -q --no-install-recommends $deb_root_packages >>"$root.log" 2>&1 &&
        chroot "$root" apt-get clean &&
        mkdir -p "$cache" && tar -C "$root" -czf "$tarball.part" . && mv "$tarball.part" "$tarball" &&
        echo "$deb_root_packages" >"$stamp" ||
        { tail -20 "$root.log" >&2; rm -rf "$root" "$root.log" "$tarball.part"; return 1; }
    rm -rf "$root" "$root.log"
    echo "==> the clean Debian root took $((SECONDS - begun)) s" >&2
    echo "$tarball"
}

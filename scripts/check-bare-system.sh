#!/usr/bin/env bash
# The tarball's programs on a bare Debian 12: every ELF file of the unpacked tarball needs only
# libraries of the tarball itself or those that a minimal Debian 12 (debootstrap's minbase:
# libc6, libgcc-s1, libstdc++6, zlib1g) has, and each program starts in a root that holds only
# those libraries (a chroot made of the host's copies, which are Debian 12's), where the chain's
# commands say which package they lack.
#
#   scripts/check-bare-system.sh UNPACKED_TARBALL_FOLDER
set -uo pipefail

tarball=$(cd "$1" && pwd)
bare_libraries="ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1
libresolv.so.2 libstdc++.so.6 libgcc_s.so.1 libz.so.1"
status=0

allowed=$(tr ' ' '\n' <<<"$bare_libraries"; find "$tarball" -name '*.so*' -printf '%f\n')
while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q $'\x7fELF' || continue
    for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        if ! grep -qxF -- "$needed" <<<"$allowed"; then
            echo "${file#"$tarball"/} needs $needed, which a bare Debian 12 does not have" >&2
            status=1
        fi
    done
done < <(find "$tarball" -type f -print0)
[ $status = 0 ] && echo "every binary of the tarball needs only a bare Debian 12's libraries"

if [ "$(id -u)" != 0 ]; then
    echo "not root: the run in a bare root is left out" >&2
    exit $status
fi
root=$(mktemp -d /tmp/kestrolan-bare-root.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/lib64" "$root/lib/x86_64-linux-gnu" "$root/tmp" "$root/opt" "$root/proc"
for library in $bare_libraries; do
    found=$(ls /lib/x86_64-linux-gnu/"$library" /lib64/"$library" 2>/dev/null | head -1)
    [ -n "$found" ] || continue
    case $library in
    ld-linux-*) cp -L "$found" "$root/lib64/" ;;
    *) cp -L "$found" "$root/lib/x86_64-linux-gnu/" ;;
    esac
done
cp -a "$tarball" "$root/opt/kestrolan"
for program in "bin/kestrolan --help" "bin/kestrolan serve --help" "bin/scalesim --help"; do
    # The loader finds $ORIGIN through /proc, which every system has: mounted in a mount
    # namespace of the check's own, so that it goes with it.
    # shellcheck disable=SC2086
    if unshare -m --propagation private sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' \
        "$root" /opt/kestrolan/$program >"$root/tmp/out" 2>&1; then
        echo "starts in a bare root: $program"
    else
        echo "does not start in a bare root: $program: $(head -3 "$root/tmp/out")" >&2
        status=1
    fi
done
# The chain needs Debian's libmosquitto1, loaded only when it is used: without it, serve --mqtt
# and chain exit 2 naming the package (and start nothing).
for program in "bin/kestrolan serve --ini /opt/none.ini --mqtt mqtt://127.0.0.1:1 --shop s1" \
    "bin/kestrolan chain status --mqtt mqtt://127.0.0.1:1"; do
    # shellcheck disable=SC2086
    unshare -m --propagation private sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' \
        "$root" /opt/kestrolan/$program >"$root/tmp/out" 2>&1
    code=$?
    if [ $code = 2 ] && grep -q libmosquitto1 "$root/tmp/out"; then
        echo "names libmosquitto1 in a bare root: $program"
    else
        echo "without libmosquitto1: $program: exit $code: $(head -3 "$root/tmp/out")" >&2
        status=1
    fi
done
exit $status

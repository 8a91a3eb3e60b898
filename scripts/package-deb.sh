#!/usr/bin/env bash
# Builds dist/kestrolan_VERSION_amd64.deb with dpkg-deb from the Linux tarball's staged tree:
#   /usr/lib/kestrolan/          kestrolan, libkestrolan.so (the scales' libwirex.so goes here)
#   /usr/lib/kestrolan/stand-in/ the stand-in libwirex.so and scalesim, for trying it only
#   /usr/bin/kestrolan           a link to the program
#   /lib/systemd/system/         kestrolan-serve.service
#   /usr/share/doc/kestrolan/    the docs (the unit names serve.md)
# Installing makes the system user and group kestrolan and /var/lib/kestrolan (the group may
# write there; the folder is setgid, so what the back office saves there stays the group's) and
# enables the unit; removing stops and disables it and leaves the folder and the user.
#
#   scripts/package-deb.sh VERSION STAGED_TARBALL_TREE OUT.deb
set -euo pipefail

[ $# = 3 ] || { echo "usage: package-deb.sh VERSION STAGED_TREE OUT.deb" >&2; exit 2; }
version=$1 tree=$(cd "$2" && pwd) out=$3
work=$(mktemp -d /tmp/kestrolan-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
pkg=$work/kestrolan

install -d "$pkg/DEBIAN" "$pkg/usr/lib/kestrolan/stand-in" "$pkg/usr/bin" "$pkg/lib/systemd/system" \
    "$pkg/usr/share/doc/kestrolan"
install -m 0755 "$tree/bin/kestrolan" "$tree/bin/libkestrolan.so" "$pkg/usr/lib/kestrolan/"
install -m 0755 "$tree/stand-in-communication-library/libwirex.so" "$tree/bin/scalesim" \
    "$pkg/usr/lib/kestrolan/stand-in/"
install -m 0644 "$tree/stand-in-communication-library/README.txt" "$pkg/usr/lib/kestrolan/stand-in/"
ln -s ../lib/kestrolan/kestrolan "$pkg/usr/bin/kestrolan"
install -m 0644 "$tree/packaging/kestrolan-serve.service" "$pkg/lib/systemd/system/"
install -m 0644 "$tree"/docs/*.md "$pkg/usr/share/doc/kestrolan/"

# The packages that hold the shared objects the programs need (the merged /usr has each under
# two paths, dpkg knows one).
depends=$(for binary in "$tree/bin/kestrolan" "$tree/bin/libkestrolan.so"; do
    ldd "$binary" | awk '/=> \//{print $3}'
done | sort -u | while read -r lib; do
    case "$(basename "$lib")" in libkestrolan.so) continue ;; esac
    dpkg -S "$lib" 2>/dev/null || dpkg -S "/usr$lib" 2>/dev/null || dpkg -S "${lib#/usr}" 2>/dev/null || true
done | cut -d: -f1 | sort -u | paste -sd, | sed 's/,/, /g')
[ -n "$depends" ] || { echo "package-deb.sh: no dependencies found" >&2; exit 1; }

cat >"$pkg/DEBIAN/control" <<CONTROL
Package: kestrolan
Version: $version
Architecture: amd64
Maintainer: Kestrolan <kestrolan@localhost>
Depends: adduser, $depends
Recommends: libmosquitto1
Section: misc
Priority: optional
Installed-Size: $(du -sk "$pkg" | cut -f1)
Description: shop agent for networked retail scales
 Keeps a shop's scales current with its items file (each scale is sent only
 what it lacks) and shows them on a dashboard at http://127.0.0.1:8479/,
 as the systemd unit kestrolan-serve. The scales INI and the items file go
 into /var/lib/kestrolan.
CONTROL

cat >"$pkg/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = configure ]; then
    if ! getent group kestrolan >/dev/null; then addgroup --system --quiet kestrolan; fi
    if ! getent passwd kestrolan >/dev/null; then
        adduser --system --quiet --ingroup kestrolan --home /var/lib/kestrolan --no-create-home \
            --shell /usr/sbin/nologin kestrolan
    fi
    # The group may write (the back office saves the items file as a member of it); setgid, so
    # that every file made there belongs to the group.
    install -d -o kestrolan -g kestrolan -m 2770 /var/lib/kestrolan
    if [ -d /run/systemd/system ]; then
        systemctl daemon-reload
        systemctl enable --now kestrolan-serve.service || true
    fi
fi
SCRIPT
cat >"$pkg/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ] && [ "$1" = remove ]; then
    systemctl disable --now kestrolan-serve.service || true
fi
SCRIPT
cat >"$pkg/DEBIAN/postrm" <<'SCRIPT'
#!/bin/sh
set -e
# /var/lib/kestrolan holds the shop's files and the ledgers (what every scale holds): it stays,
# also on purge, with the user that owns it.
if [ -d /run/systemd/system ]; then systemctl daemon-reload || true; fi
SCRIPT
chmod 0755 "$pkg/DEBIAN/postinst" "$pkg/DEBIAN/prerm" "$pkg/DEBIAN/postrm"
dpkg-deb --root-owner-group --build "$pkg" "$out" >/dev/null
echo "package-deb.sh: $out"

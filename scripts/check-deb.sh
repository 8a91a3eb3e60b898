#!/usr/bin/env bash
# Checks the .deb in a clean Debian root (scripts/deps/deb_root.sh, made once): dpkg -i, the
# programs, the unit and the docs it names where the unit looks, the kestrolan user and group,
# /var/lib/kestrolan the group's to write and setgid, the agent run there as that user; then
# apt-get remove (the programs and the unit gone, the shop's folder and the user kept).
#
#   scripts/check-deb.sh PACKAGE.deb WORK
set -euo pipefail

root_of_tree=$(cd "$(dirname "$0")/.." && pwd)
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
# shellcheck source=scripts/lib.sh
. "$root_of_tree/scripts/lib.sh"
tarball=$(prepare_deb_root) || { echo "check-deb: no clean root"; exit 1; }
root=$work/root
rm -rf "$work"
mkdir -p "$root"
agent_pid=
cleanup() {
    [ -n "$agent_pid" ] && { kill "$agent_pid" 2>/dev/null || true; wait "$agent_pid" 2>/dev/null || true; }
    rm -rf "$root"
}
trap cleanup EXIT
fail() {
    echo "check-deb: $*" >&2
    exit 1
}
say() { echo "\$ $*"; }
tar -xzf "$tarball" -C "$root"
chmod 0755 "$root"
cp "$deb" "$root/tmp/"
# With the system's /proc in a mount namespace of its own (the loader finds the program's own
# folder, where libkestrolan.so is, through it).
in_root() { unshare --mount --mount-proc="$root/proc" chroot "$root" "$@"; }

say dpkg -i "$(basename "$deb")"
in_root dpkg -i "/tmp/$(basename "$deb")" 2>&1 | tail -5
in_root dpkg -s kestrolan | grep -E '^(Status|Version|Depends):'
unit=$root/lib/systemd/system/kestrolan-serve.service
[ -f "$unit" ] || fail "no unit"
program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ -x "$root$program" ] || fail "the unit's program $program is not installed"
doc=$(sed -n 's|^Documentation=file://||p' "$unit")
[ -f "$root$doc" ] || fail "the unit's documentation $doc is not installed"
[ -x "$root/usr/bin/kestrolan" ] || fail "no kestrolan in /usr/bin"
[ ! -e "$root/usr/lib/kestrolan/libwirex.so" ] || fail "the stand-in is installed as the scales' library"
in_root getent passwd kestrolan >/dev/null || fail "no kestrolan user"
echo "user: $(in_root getent passwd kestrolan); group: $(in_root getent group kestrolan)"
folder=$(in_root stat -c "%A %U:%G" /var/lib/kestrolan)
echo "/var/lib/kestrolan: $folder"
[ "$folder" = "drwxrws--- kestrolan:kestrolan" ] || fail "the folder is $folder, not drwxrws--- kestrolan:kestrolan"

# The agent as the unit runs it (its command line, on a free port): as kestrolan, in its folder,
# which it can write (its token), waiting for the files of a fresh install and saying so.
read -r -a unit_arguments <<<"$(sed -n 's/^ExecStart=[^ ]* *//p' "$unit")"
say "chroot --userspec=kestrolan:kestrolan ... $program ${unit_arguments[*]} --listen 127.0.0.1:0"
unshare --mount --mount-proc="$root/proc" chroot --userspec=kestrolan:kestrolan "$root" "$program" \
    "${unit_arguments[@]}" --listen 127.0.0.1:0 2>"$work/agent.log" &
agent_pid=$!
for _ in $(seq 100); do grep -q 'waiting for its files' "$work/agent.log" && break; sleep 0.05; done
kill "$agent_pid"
wait "$agent_pid" || true
agent_pid=
cat "$work/agent.log"
grep -q 'waiting for its files: cannot read the scales INI /var/lib/kestrolan/kestrolanScales.ini' "$work/agent.log" ||
    fail "the agent did not start as the unit's user"
[ "$(in_root stat -c "%a %U" /var/lib/kestrolan/kestrolanAgent/token)" = "600 kestrolan" ] ||
    fail "the token is not the agent's alone"
[ "$(in_root stat -c %G /var/lib/kestrolan/kestrolanAgent)" = kestrolan ] ||
    fail "what the agent made in the setgid folder is not the group's"

say apt-get remove -y kestrolan
in_root apt-get remove -y -q kestrolan 2>&1 | grep -E '^(Removing|The following)' || true
in_root dpkg -s kestrolan >/dev/null 2>&1 && [ "$(in_root dpkg-query -W -f='${Status}' kestrolan)" != "deinstall ok config-files" ] &&
    fail "the package is still installed"
[ ! -e "$root/usr/lib/kestrolan/kestrolan" ] && [ ! -e "$unit" ] && [ ! -e "$root/usr/bin/kestrolan" ] ||
    fail "the programs or the unit are still there"
[ -d "$root/var/lib/kestrolan/kestrolanAgent" ] || fail "the shop's folder went with the package"
echo "removed: no program, no unit; kept: /var/lib/kestrolan ($(ls -A "$root/var/lib/kestrolan" | tr '\n' ' '))"
echo "check-deb: every check passed"

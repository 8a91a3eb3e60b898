#!/usr/bin/env bash
# Checks the agent's installer of dist/ under Wine, as a shop meets it: an installer of a lower
# version (built here from the SDK zip's binaries) installed with msiexec, the service running
# and syncing the shop's files of ProgramData\Kestrolan to simulated scales; the newer installer
# upgrading it in place (the ledgers, the jobs and the files kept, one product left); then
# msiexec /x (the service and the program gone, the shop's folder kept). Prints the installer's
# tables.
#
#   scripts/check-msi.sh DIST SDK_FOLDER ARCH SCALESIM WORK
# ARCH is x64 or x86 (the SDK's folder of that name; the 32-bit one under Program Files (x86)).
# Runs in the Wine session of the caller, or starts its own.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(cd "$1" && pwd) sdk=$(cd "$2" && pwd) arch=$3 scalesim=$4 work=$5
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
version=$(sed -n 's/^project(Kestrolan VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
msi="$dist/kestrolan-agent-$version-$arch.msi"
[ -f "$msi" ] || { echo "check-msi: no $msi"; exit 1; }
# Windows Installer compares three fields of a version: the older one differs in the third.
IFS=. read -r major minor patch build <<<"$version"
older_version="$major.$minor.$((patch > 0 ? patch - 1 : 0)).$build"
[ "$patch" -gt 0 ] || older_version="$major.$((minor - 1)).9.$build"
older="$work/kestrolan-agent-$older_version-$arch.msi"
mkdir -p "$work"
"$root/scripts/package-msi.sh" "$older_version" "$arch" "$sdk/$arch/bin" \
    "$sdk/$arch/stand-in-communication-library" "$sdk/docs" "$older" >/dev/null

own_session=0
scales_pid=
cleanup() {
    [ -n "$scales_pid" ] && { kill "$scales_pid" 2>/dev/null || true; wait "$scales_pid" 2>/dev/null || true; }
    [ "$own_session" = 1 ] && stop_windows_session
    return 0
}
trap cleanup EXIT
if [ -z "${WINEPREFIX:-}" ]; then
    start_windows_session "$root/build/windows"
    own_session=1
fi
wine=$wine64_bin
winepath_w() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
fail() {
    echo "check-msi: $*" >&2
    exit 1
}
say() { echo "\$ $*"; }
data="$WINEPREFIX/drive_c/ProgramData/Kestrolan"
# A 32-bit product on 64-bit Windows: its program under Program Files (x86), its uninstall
# entry in the registry's 32-bit view.
case "$arch" in
x64)
    program="$WINEPREFIX/drive_c/Program Files/Kestrolan"
    uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
    ;;
*)
    program="$WINEPREFIX/drive_c/Program Files (x86)/Kestrolan"
    uninstall='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
    ;;
esac
api() { curl -s -m 5 "http://127.0.0.1:8479$1"; }
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
service_state() { "$wine" sc query Kestrolan 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: [0-9]* *//p'; }
products() { "$wine" reg query "$uninstall" /s 2>/dev/null |
    tr -d '\r' | grep -c 'DisplayName.*Kestrolan agent' || true; }
wait_for() { # seconds command...: until the command succeeds
    local seconds=$1 i
    shift
    for ((i = 0; i < seconds * 10; i++)); do "$@" && return 0; sleep 0.1; done
    return 1
}
answers() { api /api/scales >/dev/null; }
stopped() { [ "$(service_state)" = STOPPED ]; }

echo "--> the installer's tables ($(basename "$msi"))"
msiinfo tables "$msi" | tr '\n' ' '
echo
for table in Property Feature Component Directory ServiceInstall ServiceControl Registry Upgrade; do
    echo "-- $table"
    msiinfo export "$msi" "$table" | tail -n +4 | cut -c1-200
done

# A shop left over from an earlier run of this check.
"$wine" msiexec /x "$(winepath_w "$msi")" /qn >/dev/null 2>&1 || true
"$wine" msiexec /x "$(winepath_w "$older")" /qn >/dev/null 2>&1 || true
rm -rf "$data" "$program"

say msiexec /i "$(basename "$older")" /qn
"$wine" msiexec /i "$(winepath_w "$older")" /qn || fail "msiexec /i of the older installer failed ($?)"
[ -f "$program/kestrolan.exe" ] && [ -f "$program/Kestrolan.dll" ] && [ -f "$program/docs/serve.md" ] ||
    fail "the program is not under Program Files"
[ ! -e "$program/Wirex.dll" ] || fail "the stand-in was installed as if it were the scales' library"
wait_for 30 answers || fail "the service's dashboard does not answer: $(service_state)"
echo "service: $(service_state); dashboard: $(api /api/scales)"

# The shop's files, and the stand-in beside the program where the scales' library goes.
"$scalesim" --journal-dir "$work" --ready-file "$work/ready" --scale 127.0.47.41:4141:4140 \
    --scale 127.0.47.42:4143:4142 >"$work/scalesim.log" 2>&1 &
scales_pid=$!
wait_for 20 grep -qs '^ready' "$work/ready" || fail "the scales did not start"
cp "$sdk/$arch/stand-in-communication-library/Wirex.dll" "$program/"
printf '[config]\r\nscales=2\r\n[scale01]\r\nMasterAddress=1\r\nIpAddress=127.0.47.41\r\nRxPort=4141\r\nTxPort=4140\r\nGroup=10\r\n[scale02]\r\nMasterAddress=2\r\nIpAddress=127.0.47.42\r\nRxPort=4143\r\nTxPort=4142\r\nGroup=10\r\n' \
    >"$data/kestrolanScales.ini"
python3 -c "
import sys
for code in range(1, 51):
    sys.stdout.write('%d,1,%d.%02d,ITEM %d,1,3,,0,0,0,\r\n' % (code, code % 9 + 1, code % 100, code))
" >"$data/kestrolanItems.txt"
first_ok() { [ -f "$data/kestrolanAgent/jobs/job-000001.json" ]; }
# The agent installed without them starts its first sync once they are there.
wait_for 60 first_ok || fail "no sync of the shop's files: $(api /api/scales)"
echo "job 1: $(json "d['outcome'], d['result']" <"$data/kestrolanAgent/jobs/job-000001.json")"
[ "$(json "d['outcome']" <"$data/kestrolanAgent/jobs/job-000001.json")" = ok ] || fail "the first sync failed"
ledgers=$(cd "$data/kestrolanLedgers" && md5sum ./*)

# Wine's msiexec asks a running service to stop but goes on without waiting for it (Windows
# waits: ServiceControl Wait="yes"). The agent takes about 0.3 s to stop; until then its files
# are in use and its service, marked for deletion, keeps the name that the upgrade registers
# again. So this check stops the service itself before msiexec changes it; msiexec removes,
# registers and starts it.
stop_service() {
    "$wine" sc stop Kestrolan >/dev/null
    wait_for 30 stopped || fail "the service did not stop: $(service_state)"
}
stop_service
say msiexec /i "$(basename "$msi")" /qn "(upgrade)"
"$wine" msiexec /i "$(winepath_w "$msi")" /qn /l*v "$(winepath_w "$work/upgrade.log")" ||
    fail "the upgrade failed ($?): $(grep -iE 'error|return value 3' "$work/upgrade.log" | head -20)"
[ "$(products)" = 1 ] || fail "$(products) products after the upgrade, not 1"
[ "$(cd "$data/kestrolanLedgers" && md5sum ./*)" = "$ledgers" ] || fail "the upgrade changed the ledgers"
[ -f "$data/kestrolanScales.ini" ] && [ -f "$data/kestrolanAgent/jobs/job-000001.json" ] ||
    fail "the upgrade lost the shop's files"
wait_for 30 answers || fail "the upgraded service does not answer: $(service_state)"
echo "after the upgrade: $("$wine" reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | grep -E 'DisplayVersion' | tr -s ' ')"
echo "service: $(service_state); jobs kept: $(api /api/jobs | json "[(j['id'], j['outcome']) for j in d['jobs']]")"

stop_service
say msiexec /x "$(basename "$msi")" /qn
"$wine" msiexec /x "$(winepath_w "$msi")" /qn || fail "msiexec /x failed ($?)"
[ -z "$(service_state)" ] || fail "the service is still there: $(service_state)"
[ ! -e "$program/kestrolan.exe" ] && [ ! -e "$program/Kestrolan.dll" ] && [ ! -e "$program/docs" ] ||
    fail "the program is still there: $(ls "$program")"
[ -f "$data/kestrolanScales.ini" ] && [ -d "$data/kestrolanLedgers" ] && [ -f "$data/README.txt" ] ||
    fail "the shop's folder was not kept"
[ "$(products)" = 0 ] || fail "the product is still registered"
echo "removed: no service, no program; kept: $(cd "$data" && ls | tr '\n' ' ')"
echo "check-msi: every check passed"

#!/bin/bash
# The agent as a Windows service under Wine: installed with "kestrolan service install", started
# with sc, its dashboard answering, stopped with sc in the middle of a job (the job kept as
# cancelled), started again (the next job sends each scale what its ledger lacks), and removed.
# Needs the Wine session of scripts/lib.sh (WINEPREFIX set), as the Windows tests do.
# service_wine_test.sh BIN_FOLDER OUT_FOLDER
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
wine=${KESTROLAN_WINE:-/usr/lib/wine/wine64}
[ -n "${WINEPREFIX:-}" ] || { echo "service_wine_test: no Wine session (WINEPREFIX)" >&2; exit 1; }
# One name: a run that was killed left its service behind, which the next run removes first.
name=KestrolanTest
port=8491
rm -rf "$out"
mkdir -p "$out/app" "$out/data"
cd "$out"
cp "$bin/kestrolan.exe" "$bin/Kestrolan.dll" "$bin/Wirex.dll" "$bin/scalesim.exe" app/

"$wine" app/kestrolan.exe service uninstall --name "$name" >/dev/null 2>&1 || true

scales_pid=
cleanup() {
    "$wine" app/kestrolan.exe service uninstall --name "$name" >/dev/null 2>&1 || true
    [ -n "$scales_pid" ] && { kill "$scales_pid" 2>/dev/null || true; wait "$scales_pid" 2>/dev/null || true; }
}
trap cleanup EXIT
fail() {
    echo "service_wine_test: $*" >&2
    for f in data/kestrolanAgent/jobs/*.json; do [ -f "$f" ] && { echo "$f:"; head -c 3000 "$f"; echo; }; done
    exit 1
}
say() { echo "\$ $*"; }
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# Two scales, and enough items that a job is still running when the service is stopped.
items=3000
start_scales() {
    rm -f ready
    "$wine" app/scalesim.exe --journal-dir "$(winpath "$out")" --ready-file ready \
        --scale 127.0.47.31:4131:4130 --scale 127.0.47.32:4133:4132 >>scalesim.log 2>&1 &
    scales_pid=$!
    for _ in $(seq 400); do [ -s ready ] && grep -q '^ready' ready && return 0; sleep 0.05; done
    fail "the scales did not start: $(cat scalesim.log)"
}
start_scales
printf '[config]\r\nscales=2\r\n[scale01]\r\nMasterAddress=1\r\nIpAddress=127.0.47.31\r\nRxPort=4131\r\nTxPort=4130\r\nGroup=10\r\n[scale02]\r\nMasterAddress=2\r\nIpAddress=127.0.47.32\r\nRxPort=4133\r\nTxPort=4132\r\nGroup=10\r\n' >data/kestrolanScales.ini
python3 -c "
import sys
for code in range(1, $items + 1):
    sys.stdout.write('%d,1,%d.%02d,ITEM %d,1,3,,0,0,0,\r\n' % (code, code % 9 + 1, code % 100, code))
" >data/kestrolanItems.txt

api() { curl -s -m 5 "http://127.0.0.1:$port$1"; }
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
status() { "$wine" app/kestrolan.exe service status --name "$name" >/dev/null 2>&1 && echo 0 || echo $?; }
stopped() { { "$wine" app/kestrolan.exe service status --name "$name" 2>&1 || true; } | grep -q ' is stopped'; }

# Installed from another folder: the options' paths are stored absolute.
say kestrolan service install --name "$name" --ini data/kestrolanScales.ini ...
"$wine" app/kestrolan.exe service install --name "$name" --ini data/kestrolanScales.ini \
    --listen 127.0.0.1:$port --settle-seconds 0.2 --answer-seconds 4 --connect-tries 1 \
    --connect-seconds 1 | tr -d '\r' | tee install.log
grep -q "service run --name $name --ini $(winpath "$out/data/kestrolanScales.ini" | sed 's/\\/\\\\/g')" install.log ||
    fail "the INI's path was not stored absolute: $(cat install.log)"
again=0
"$wine" app/kestrolan.exe service install --name "$name" >again.log 2>&1 || again=$?
[ "$again" = 5 ] || fail "a second install under the same name gave $again: $(cat again.log)"
[ "$(status)" = 3 ] || fail "an installed service that was not started is not 'not running'"

say sc start "$name"
# sc says why a start failed only on Wine's error channel, which the session otherwise mutes.
started=0
WINEDEBUG=err+all "$wine" sc start "$name" >sc-start.log 2>&1 || started=$?
tr -d '\r' <sc-start.log
[ "$started" = 0 ] || fail "sc start gave $started: $(tr -d '\r' <sc-start.log)
$("$wine" app/kestrolan.exe service status --name "$name" 2>&1 | tr -d '\r')"
for _ in $(seq 200); do api /api/scales >/dev/null && break; sleep 0.1; done
api /api/scales >/dev/null || fail "the dashboard does not answer"
api / | grep -qi '<html' || fail "no dashboard page"
# The first start syncs (the items are new to it): wait until both scales are being sent to.
for _ in $(seq 300); do
    least=$(api /api/scales | json "min(s['done'] or 0 for s in d['scales']) if d['running'] else 0" 2>/dev/null || echo 0)
    [ "${least:-0}" -ge 100 ] && break
    sleep 0.1
done
[ "${least:-0}" -ge 100 ] || fail "no job running: $(api /api/scales)"
echo "job running: $(api /api/scales | json "[(s['address'], s['state'], s['done'], s['total']) for s in d['scales']]")"

say sc stop "$name"
"$wine" sc stop "$name" | tr -d '\r'
for _ in $(seq 300); do stopped && break; sleep 0.1; done
stopped || fail "the service did not stop: $("$wine" app/kestrolan.exe service status --name "$name" 2>&1)"
"$wine" app/kestrolan.exe service status --name "$name" | tr -d '\r' || true
first=data/kestrolanAgent/jobs/job-000001.json
[ -f "$first" ] || fail "the stopped job's report was not kept"
outcome=$(json "d['outcome']" <"$first")
echo "job 1: $(json "d['reason'], d['outcome'], [(s['address'], s['outcome'], s.get('sent')) for s in d['report']['scales']]" <"$first")"
[ "$outcome" = cancelled ] || fail "the stopped job is kept as $outcome, not cancelled"
got0=$(json "d['report']['scales'][0]['sent']" <"$first")
got1=$(json "d['report']['scales'][1]['sent']" <"$first")
[ "$got0" -lt $items ] && [ "$got1" -lt $items ] || fail "the stop did not end the job early"

# The next start runs the job that did not end, sending each scale only what its ledger lacks.
say kestrolan service start --name "$name"
"$wine" app/kestrolan.exe service start --name "$name" | tr -d '\r'
second=data/kestrolanAgent/jobs/job-000002.json
for _ in $(seq 600); do [ -f "$second" ] && break; sleep 0.1; done
[ -f "$second" ] || fail "no job after the restart"
echo "job 2: $(json "d['reason'], d['outcome'], [(s['address'], s['outcome'], s.get('to_send'), s.get('sent')) for s in d['report']['scales']]" <"$second")"
[ "$(json "d['outcome']" <"$second")" = ok ] || fail "the job after the restart did not succeed"
[ "$(json "d['reason']" <"$second")" = restart ] || fail "the job after the restart is no restart"
[ "$(json "[s['sent'] for s in d['report']['scales']]" <"$second")" = "[$((items - got0)), $((items - got1))]" ] ||
    fail "the scales were not sent exactly what they lacked ($((items - got0)), $((items - got1)))"

say kestrolan service uninstall --name "$name"
"$wine" app/kestrolan.exe service uninstall --name "$name" | tr -d '\r'
[ "$(status)" = 7 ] || fail "the service is still there after uninstall"
[ -f data/kestrolanAgent/token ] || fail "the agent's files went with the service"
echo "service_wine_test: passed"

#!/bin/sh
# wheel_check.sh WHEEL [SCALESIM [EXAMPLE]]: installs WHEEL with pip (no index) into a fresh
# venv, checks that its metadata has a summary, a license and a description, and runs the
# Python example from that venv against two simulated scales: a first sync sends both scales
# every item, a second one nothing, files with an error are refused with nothing sent, and a
# SIGTERM mid-sync cancels it and the next sync sends only the rest.
# SCALESIM defaults to $KESTROLAN_BIN/scalesim, EXAMPLE to the tree's
# examples/python/sync_scales.py. Exits 0 when all of that held.
set -eu
wheel=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
scalesim=${2:-${KESTROLAN_BIN:-.}/scalesim}
example=$(realpath "${3:-$here/../../../examples/python/sync_scales.py}")
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrolan-wheel.XXXXXX")
farm=

fail() {
    echo "wheel_check: $*"
    exit 1
}

cleanup() {
    if [ -n "$farm" ]; then
        : >"$work/stop"
        wait "$farm" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$python" -m venv "$work/venv" || fail "python3 -m venv failed (python3-venv installed?)"
"$work/venv/bin/pip" install --no-index --quiet --disable-pip-version-check "$wheel" ||
    fail "pip could not install $wheel"
installed=$(cd "$work" && env -u PYTHONPATH "$work/venv/bin/python" -c \
    "import kestrolan; print(kestrolan.__file__, kestrolan.library_path() or kestrolan.load()._name)")
case "$installed" in
"$work/venv/"*) ;;
*) fail "the venv's kestrolan is not the installed one: $installed" ;;
esac
# What pip and an index show of the package: a summary, a license and a description.
"$work/venv/bin/python" -c "
import importlib.metadata, sys
m = importlib.metadata.metadata('kestrolan')
missing = [k for k in ('Summary', 'License') if not m.get(k)]
if 'Kestrolan for Python' not in (m.get_payload() or ''): missing.append('description')
sys.exit('the metadata lacks ' + ', '.join(missing) if missing else 0)" || fail "the wheel's metadata"

"$scalesim" --journal-dir "$work" --ready-file "$work/ready" --stop-file "$work/stop" \
    --exit-after 120 --scale 127.0.0.191:0:0 --scale 127.0.0.192:0:0 >/dev/null &
farm=$!
tries=0
while [ ! -s "$work/ready" ] || ! grep -q '^ready' "$work/ready"; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "scalesim did not start"
    kill -0 "$farm" 2>/dev/null || fail "scalesim ended early"
    sleep 0.05
done

mkdir "$work/shop" "$work/elsewhere"
awk -F'[ :]' '/^scale / { n++; printf "[scale%02d]\r\nMasterAddress=%d\r\nIpAddress=%s\r\nRxPort=%s\r\nTxPort=%s\r\nGroup=%d\r\n", n, n, $2, $3, $4, 10 * n }
    END { }' "$work/ready" >"$work/scales"
printf '[config]\r\nscales=2\r\n' | cat - "$work/scales" >"$work/shop/kestrolanScales.ini"
printf '%s\r\n' \
    'A|2002|1|3.25|ACEITUNAS|RELLENAS|1|1|0|0|0|0|01/12/2024|01/12/2025|0.35|LOTE|0|0|0|Rellenas.' \
    'M|2003|1|1.10|PAN|BARRA|1|1|0|0|0|0|01/12/2024|01/12/2025|0.25|LOTE|0|0|0|' \
    'M|2004|1|2.40|LECHE|ENTERA|1|1|0|0|0|0|01/12/2024|01/12/2025|1.00|LOTE|0|0|0|' \
    >"$work/shop/kestrolanItems2.txt"
printf '%s\r\n' 'M|1234567|1|1.00|SEVEN DIGITS|||||||||||||||' >"$work/shop/bad.txt"

run_example() {
    (cd "$work/elsewhere" && env -u PYTHONPATH "$work/venv/bin/python" "$example" --stand-in \
        "$work/shop/kestrolanScales.ini" "$work/shop/$1") >"$work/out" 2>&1 && status=0 || status=$?
    cat "$work/out"
}

journaled() {
    cat "$work"/*.journal 2>/dev/null | wc -l
}

run_example kestrolanItems2.txt
[ "$status" = 0 ] || fail "the first sync ended with $status"
grep -q '^scale 01 127.0.0.191:.* ok: 3 sent of 3, 0 unchanged$' "$work/out" &&
    grep -q '^scale 02 127.0.0.192:.* ok: 3 sent of 3, 0 unchanged$' "$work/out" ||
    fail "the first sync did not send both scales every item"
[ "$(journaled)" = 12 ] || fail "the scales journaled $(journaled) registers, not 12"

run_example kestrolanItems2.txt
[ "$status" = 0 ] || fail "the second sync ended with $status"
[ "$(grep -c ': 0 sent of 0, 3 unchanged$' "$work/out")" = 2 ] ||
    fail "the second sync of unchanged files sent something"

run_example bad.txt
[ "$status" = 2 ] || fail "files with an error gave $status, not 2"
[ "$(journaled)" = 12 ] || fail "files with an error were sent"

# A service stop (SIGTERM, no terminal) during a long sync cancels it; what each scale accepted
# is recorded, so the next sync sends the rest and nothing twice (comma-separated items: one
# register each).
awk 'BEGIN { for (n = 5000; n < 5400; n++) printf "%d,1,1.00,ITEM %d,1,1,01/01/2025,0,0,0,\r\n", n, n }' \
    >"$work/shop/long.txt"
sync_long() {
    cd "$work/elsewhere" && exec env -u PYTHONPATH "$work/venv/bin/python" "$example" --stand-in \
        --format items "$work/shop/kestrolanScales.ini" "$work/shop/long.txt"
}
(sync_long) >"$work/out" 2>&1 &
sync=$!
tries=0
until grep -q ': [0-9]* of [0-9]*$' "$work/out"; do
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || { kill "$sync"; fail "no progress before the service stop"; }
    sleep 0.05
done
kill -TERM "$sync"
wait "$sync" && status=0 || status=$?
cat "$work/out"
[ "$status" = 143 ] && grep -q '^job cancelled by a service stop' "$work/out" ||
    fail "a service stop mid-sync gave $status, not a cancelled sync and 143"
(sync_long) >"$work/out" 2>&1 && status=0 || status=$?
[ "$status" = 0 ] || { cat "$work/out"; fail "the sync after the service stop ended with $status"; }
[ "$(journaled)" = $((12 + 2 * 400)) ] ||
    fail "after the stopped sync the scales journaled $(journaled) registers, not $((12 + 800))"

echo "wheel_check: installed into a fresh venv, the example synced two simulated scales and was cancelled by a service stop"

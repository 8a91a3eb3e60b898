#!/usr/bin/env bash
# The demo: two simulated scales on loopback, configured sends through the kestrolan host from the
# sample files, the results, and what each scale journaled; what a shop does every day (a check
# of the files, a sync, one price changed, a second sync that sends only that item, the report
# of each scale); then the Windows build under Wine with the progress window shown, and a
# screenshot of it. Everything lands in demo-out/.
# Installs what a fresh machine lacks (as root). Everything it starts is stopped at the end.
# Exits 0 when every step shown worked, and 1 (after its last line) when any did not.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
install_build_tools

build_tree() { # preset targets...
    local preset=$1
    shift
    cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 ||
        { cat "build/$preset.configure.log"; return 1; }
    cmake --build "build/$preset" -j "$jobs" --target "$@"
}

mkdir -p build
echo "==> building the native tree"
build_tree linux kestrolan kestrolan_cli wirex scalesim
windows=1
echo "==> building the Windows tree"
build_tree windows kestrolan kestrolan_cli wirex || { windows=0; fail "building the Windows tree"; }

# Steps that did not do what the demo shows them doing; the exit status comes from this list.
failed=()
fail() { # what
    echo "FAILED: $1"
    failed+=("$1")
}

out="$root/demo-out"
rm -rf "$out"
mkdir -p "$out"
cp samples/kestrolanScales.ini samples/kestrolanItems.txt samples/kestrolanItems2.txt "$out/"

scalesim_pid=
stop_scales() {
    if [ -n "$scalesim_pid" ]; then
        kill "$scalesim_pid" 2>/dev/null || true
        wait "$scalesim_pid" 2>/dev/null || true
    fi
    scalesim_pid=
}
cleanup() {
    stop_scales
    stop_windows_session
}
trap cleanup EXIT

# start_scales JOURNAL_DIR: the two scales of the sample INI file, with their fixed ports.
start_scales() {
    local journals=$1
    rm -rf "$journals"
    mkdir -p "$journals"
    "$root/build/linux/bin/scalesim" --journal-dir "$journals" --ready-file "$journals/ready" \
        --scale 127.0.0.11:3000:3001 --scale 127.0.0.12:3000:3001 >"$journals/scalesim.log" 2>&1 &
    scalesim_pid=$!
    local waited=0
    while [ ! -f "$journals/ready" ]; do
        if ! kill -0 "$scalesim_pid" 2>/dev/null || [ $waited -ge 200 ]; then
            echo "scalesim did not start:" >&2
            cat "$journals/scalesim.log" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
}

# Each journal line is "port rangeMode length hex"; the host decodes each register field by field.
show_journals() {
    local journals=$1
    "$root/build/linux/bin/kestrolan" decode "$journals"/*.journal | sed 's/^/  /'
}

run_host() { # command...: runs the native host in demo-out and shows what it left
    echo "\$ kestrolan $*"
    local code=0
    (cd "$out" && "$root/build/linux/bin/kestrolan" "$@") || code=$?
    echo "exit code $code; kestrolanResults.txt holds: $(od -An -c "$out/kestrolanResults.txt" | tr -s ' ')"
    [ "$code" = 0 ] || fail "kestrolan $*"
}

echo
echo "==> DataSend: kestrolanScales.ini and kestrolanItems.txt (one \"AGM\" register per item)"
start_scales "$out/journals-datasend"
run_host datasend
stop_scales
echo "what each scale journaled (address, type, fields):"
show_journals "$out/journals-datasend"

echo
echo "==> DataSend2: kestrolanItems2.txt (an item register and the text registers of its long text)"
start_scales "$out/journals-datasend2"
run_host datasend2
stop_scales
echo "what each scale journaled (address, type, fields; X4 registers carry the scale's group):"
show_journals "$out/journals-datasend2"

echo
echo "==> DataSend with no items file: nothing is sent and the result is empty"
mkdir -p "$out/no-items"
cp samples/kestrolanScales.ini "$out/no-items/"
echo "\$ kestrolan datasend   (in demo-out/no-items)"
code=0
(cd "$out/no-items" && "$root/build/linux/bin/kestrolan" datasend) || code=$?
echo "exit code $code"
# The empty result is no "OK": the host says so with exit code 1.
[ "$code" = 1 ] || fail "kestrolan datasend with no items file (exit code $code, 1 expected)"

echo
echo "==> What a shop does every day: check the files, sync, change a price, sync again"
shop="$out/shop"
mkdir -p "$shop"
cp samples/kestrolanScales.ini samples/kestrolanItems.txt "$shop/"
kestrolan_in_shop() { # command...: the native host in demo-out/shop; prints and returns its exit code
    echo "\$ kestrolan $*"
    local code=0
    (cd "$shop" && "$root/build/linux/bin/kestrolan" "$@") || code=$?
    [ "$code" = 0 ] || echo "exit code $code"
    return "$code"
}
# journal_lines: the registers each scale has journaled so far, "N N".
journal_lines() {
    local f counts=()
    for f in "$out/journals-sync"/*.journal; do counts+=("$(wc -l <"$f")"); done
    echo "${counts[*]}"
}
# show_report FILE: each scale's part of a sync's report.
show_report() {
    /usr/bin/python3 - "$1" <<'PY'
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
for s in report["scales"]:
    print("  scale %02d %-12s %-8s %d of %d accepted; to send %s, sent %s, unchanged %s"
          % (s["master_address"], s["address"], s["outcome"], s["accepted"], s["total"],
             s.get("to_send"), s.get("sent"), s.get("unchanged")))
PY
}
kestrolan_in_shop check || fail "kestrolan check of the sample files"
start_scales "$out/journals-sync"
echo
kestrolan_in_shop sync --report first-sync.json || fail "the first sync"
echo "the report of each scale (demo-out/shop/first-sync.json):"
show_report "$shop/first-sync.json" || fail "reading the first sync's report"
before=$(journal_lines)
echo
echo "item 1002 LECHE ENTERA: price 1.09 -> 1.15 in kestrolanItems.txt"
sed -i 's/^1002,1,1.09,/1002,1,1.15,/' "$shop/kestrolanItems.txt"
kestrolan_in_shop sync --report second-sync.json || fail "the second sync"
echo "the report of each scale (demo-out/shop/second-sync.json):"
show_report "$shop/second-sync.json" || fail "reading the second sync's report"
after=$(journal_lines)
echo "registers journaled per scale: $before after the first sync, $after after the second"
read -r -a b <<<"$before"
read -r -a a <<<"$after"
for i in "${!b[@]}"; do
    [ "${a[$i]}" = $((b[i] + 1)) ] || fail "the second sync sent scale $((i + 1)) more than the changed item"
done
echo "what the second sync sent each scale:"
for f in "$out/journals-sync"/*.journal; do
    tail -n 1 "$f" >"$f.last"
    echo "  $(basename "$f"):"
    "$root/build/linux/bin/kestrolan" decode "$f.last" | grep -v '^journal ' | sed 's/^/  /'
    grep -q "itemCode=001002 .*amount=0000115" <("$root/build/linux/bin/kestrolan" decode "$f.last") ||
        fail "the second sync did not send item 1002 at 1.15 to $(basename "$f")"
    rm -f "$f.last"
done
stop_scales

echo
echo "==> the shop agent: kestrolan serve, a changed items file, the dashboard"
bash "$root/scripts/demo-agent.sh" || fail "the shop agent (scripts/demo-agent.sh)"

if [ "$windows" = 1 ] && [ ! -x "$wine64_bin" ]; then
    fail "no Wine at $wine64_bin for the Windows run"
elif [ "$windows" = 1 ]; then
    echo
    echo "==> Windows build under Wine: kestrolan.exe datasend with the progress window"
    start_windows_session "$root/build/windows"
    win="$out/windows"
    mkdir -p "$win"
    cp samples/kestrolanItems.txt "$win/"
    # The sample INI with the window shown for three seconds after the job.
    sed 's/^showWindow=0/showWindow=1/; s/^closeTime=0/closeTime=3/' samples/kestrolanScales.ini \
        >"$win/kestrolanScales.ini"
    start_scales "$out/journals-windows"
    echo "\$ kestrolan.exe datasend --screenshot progress.bmp"
    code=0
    (cd "$win" && "$wine64_bin" "$root/build/windows/bin/kestrolan.exe" datasend \
        --screenshot progress.bmp) || code=$?
    echo "exit code $code; kestrolanResults.txt holds: $(od -An -c "$win/kestrolanResults.txt" | tr -s ' ')"
    [ "$code" = 0 ] || fail "kestrolan.exe datasend"
    stop_scales
    show_journals "$out/journals-windows"
    if [ -f "$win/progress.bmp" ]; then
        cp "$win/progress.bmp" "$out/progress-window.bmp"
        echo "screenshot of the progress window: demo-out/progress-window.bmp"
        # A PNG beside it for viewers that do not read BMP.
        if /usr/bin/python3 "$root/scripts/bmp2png.py" "$out/progress-window.bmp" \
            "$out/progress-window.png"; then
            echo "                                    demo-out/progress-window.png"
        else
            fail "converting the screenshot to PNG"
        fi
    else
        fail "no screenshot of the progress window was taken"
    fi
    stop_windows_session
fi

echo
if [ ${#failed[@]} -gt 0 ]; then
    echo "Done, with failures: ${failed[*]}. Files, results and journals are in demo-out/."
    exit 1
fi
echo "Done. Files, results and journals are in demo-out/."

#!/usr/bin/env bash
# The same configured sends from the Windows x64 and the x86 tree give the scales the same bytes:
# kestrolan.exe of each tree runs datasend, datasend2 and datasend3 with the sample files under
# Wine (64-bit and 32-bit) against two simulated scales (the native scalesim), and the journals
# of the two runs must be equal byte for byte, like the results files. Needs the Windows session
# of scripts/lib.sh (WINEPREFIX set) and built trees.
#
#   scripts/compare-journals.sh X64_BIN X86_BIN SCALESIM WORK
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ -n "${WINEPREFIX:-}" ] || { echo "compare-journals.sh: no Wine session (WINEPREFIX)" >&2; exit 2; }
# Absolute paths: each send runs in a folder of its own.
x64=$(cd "$1" && pwd) x86=$(cd "$2" && pwd) scalesim=$(realpath "$3")
rm -rf "$4" && mkdir -p "$4"
work=$(cd "$4" && pwd)
scalesim_pid=
stop_scales() {
    [ -n "$scalesim_pid" ] || return 0
    kill "$scalesim_pid" 2>/dev/null
    wait "$scalesim_pid" 2>/dev/null
    scalesim_pid=
}
trap stop_scales EXIT

# run_tree NAME BIN WINE: the three sends of one tree, each with fresh scales, in WORK/NAME.
run_tree() {
    local name=$1 bin=$2 wine=$3 send
    for send in datasend datasend2 "datasend3 prefixed"; do
        local dir="$work/$name/${send%% *}"
        mkdir -p "$dir/journals" "$dir/prefixed"
        cp "$root"/samples/kestrolan* "$dir/"
        cp "$root"/samples/kestrolanScales.ini "$root"/samples/kestrolanItems2.txt "$dir/prefixed/"
        "$scalesim" --journal-dir "$dir/journals" --ready-file "$dir/journals/ready" \
            --scale 127.0.0.11:3000:3001 --scale 127.0.0.12:3000:3001 >"$dir/scalesim.log" 2>&1 &
        scalesim_pid=$!
        local waited=0
        while [ ! -f "$dir/journals/ready" ] && [ $waited -lt 200 ]; do
            sleep 0.05
            waited=$((waited + 1))
        done
        [ -f "$dir/journals/ready" ] || { echo "scalesim did not start"; cat "$dir/scalesim.log"; return 1; }
        cp "$bin/kestrolan.exe" "$bin/Kestrolan.dll" "$bin/Wirex.dll" "$dir/"
        # datasend3's prefix is a folder of this one, written as the host writes it.
        local args=${send/prefixed/prefixed\\}
        (cd "$dir" && "$wine" kestrolan.exe $args --quiet >"$dir/host.log" 2>&1) ||
            { echo "$name: kestrolan $args failed:"; cat "$dir/host.log"; return 1; }
        stop_scales
        rm -f "$dir/journals/ready"
    done
}

status=0
run_tree x64 "$x64" /usr/lib/wine/wine64 || status=1
run_tree x86 "$x86" /usr/lib/wine/wine || status=1
[ $status = 0 ] || exit 1
compared=0
for f in $(cd "$work/x64" && find . -name '*.journal' -o -name kestrolanResults.txt | sort); do
    if ! cmp -s "$work/x64/$f" "$work/x86/$f"; then
        echo "differs between x64 and x86: $f"
        diff <(od -c "$work/x64/$f") <(od -c "$work/x86/$f") | head -10
        status=1
    fi
    compared=$((compared + 1))
done
[ "$compared" -gt 0 ] || { echo "no journals to compare"; exit 1; }
# Every journal of the x86 run must have its x64 twin too.
[ "$(cd "$work/x86" && find . -name '*.journal' | wc -l)" = \
    "$(cd "$work/x64" && find . -name '*.journal' | wc -l)" ] || { echo "journal counts differ"; status=1; }
[ $status = 0 ] && echo "journals and results of $compared files equal between x64 and x86"
exit $status

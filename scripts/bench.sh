#!/usr/bin/env bash
# Runs every benchmark of the native build and prints each performance figure with its target:
# register sends to 1 and 64 scales, image sends to 1 and 64 scales, "AGM" registers per second,
# 100,000 extended items, the cost of the send log, memory (and CPU) per scale under load, and a
# sync's planning of 100,000 items for 64 scales, and a dry run of them with no ledgers.
#
#   scripts/bench.sh [BUILD_DIR]     (default build/linux; configured and built when needed)
#   BENCH_QUICK=1 scripts/bench.sh   smaller loads (64 x 1,000 and 200 x 200 registers)
#
# Every figure comes from one run, on this machine, while nothing else is busy: the sends are
# paced by sleeps, so a loaded machine shows up as a worse ratio.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
case $build in /*) ;; *) build=$root/$build ;; esac
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset linux -B "$build" >/dev/null || exit 1
fi
cmake --build "$build" -j "$jobs" --target send_bench image_bench log_bench bench_encoding \
    load_bench sync_bench dry_run_bench kestrolan_cli scalesim wirex >/dev/null || { echo "bench.sh: build failed" >&2; exit 1; }
bin=$build/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
status=0

run() { # name output-file command...
    local name=$1 out=$2
    shift 2
    echo "==> $name" >&2
    if ! "$@" >"$out" 2>"$out.err"; then
        echo "bench.sh: $name failed:" >&2
        tail -n 20 "$out" "$out.err" >&2
        status=1
    fi
}

run "register sends (send_bench)" send.txt "$bin/send_bench" --registers 1000 --scales 1,64
run "image sends (image_bench)" image.txt "$bin/image_bench" --benchmark_format=console
run "send log (log_bench)" log.txt "$bin/log_bench"
# One run per benchmark: the CSV output takes one set of counters only.
run "AGM registers (bench_encoding)" agm.csv "$bin/bench_encoding" --benchmark_format=csv \
    --benchmark_filter='^AgmRegisters$'
run "extended items (bench_encoding)" extended.csv "$bin/bench_encoding" --benchmark_format=csv \
    --benchmark_filter='^ExtendedItemTable/1252$'
run "sync ledgers (sync_bench)" sync.txt "$bin/sync_bench" --items 100000 --scales 64
run "sync ledgers, long texts (sync_bench)" sync-texts.txt "$bin/sync_bench" --items 100000 \
    --scales 64 --texts 1
run "sync dry run and plan (dry_run_bench)" dry.txt "$bin/dry_run_bench" --scales 64 \
    --items 100000
if [ -n "${BENCH_QUICK:-}" ]; then
    run "load (load_bench)" load.txt "$bin/load_bench" --job 64x1000 --job 200x200 --job 1000x100
else
    run "load (load_bench)" load.txt "$bin/load_bench" --job 64x10000 --job 200x1000 \
        --job 1000x100
fi

# --- the figures -------------------------------------------------------------------------------
row() { printf '%-46s %-46s %s\n' "$1" "$2" "$3"; }

# send_bench: " 1 scale : job 1.541 s, ratio 1.541 (send loop 1.041 s, ratio 1.041), ..."
send_ratio() { # scales field(job|loop)
    awk -v n="$1" -v f="$2" '$1 == n && /ratio/ {
        gsub(/[(),]/, " "); for (i = 1; i <= NF; i++) if ($i == "ratio") r[++k] = $(i + 1)
        print (f == "job" ? r[1] : r[2]); exit }' send.txt
}
# image_bench: "median job, 200 chunks to  1 scale(s): 1.5 s = 1.509 x (...); without ... 1.009 x"
image_ratio() { # scales field(job|loop)
    local pattern='= \([0-9.]*\) x'
    [ "$2" = loop ] && pattern='closing \([0-9.]*\) x'
    grep -E "chunks to +$1 scale" image.txt | sed -n "s/.*$pattern.*/\1/p" | head -n 1
}
csv_field() { # file column-number: the value of the first benchmark's row
    awk -F, -v c="$2" 'NR > 1 && index($1, "\"") == 1 { print $c; exit }' "$1"
}
load_field() { # job pattern (awk regex on the line) field-after-word
    awk -v j="load $1:" -v p="$2" -v w="$3" 'index($0, j) == 1 && $0 ~ p {
        for (i = 1; i <= NF; i++) if ($i == w) { print $(i - 1); exit } }' load.txt
}

echo
row "figure" "measured" "target"
row "------" "--------" "------"
for n in 1 64; do
    row "RegistersSend, $n scale(s) x 1,000 registers" \
        "send loop $(send_ratio "$n" loop) x ideal" "<= $([ "$n" = 1 ] && echo 1.10 || echo 1.15) x (1,000 x 5 ms)"
    row "" "whole job $(send_ratio "$n" job) x ideal (*)" ""
done
for n in 1 64; do
    row "MultiImageSendBytes, $n scale(s) x 200 chunks" \
        "send loop $(image_ratio "$n" loop) x ideal" "<= 1.10 x (200 x 5 ms)"
    row "" "whole job $(image_ratio "$n" job) x ideal (*)" ""
done
agm=$(csv_field agm.csv 7)
row "\"AGM\" registers built on one core" "$(awk -v r="$agm" 'BEGIN { printf "%.0f per second", r }')" \
    ">= 1,000,000 per second"
ext=$(csv_field extended.csv 3)
row "100,000 extended items (long texts), 1252" "$(awk -v t="$ext" 'BEGIN { printf "%.3f s", t / 1000 }')" \
    "< 0.5 s"
cost=$(awk '/the log costs/ { for (i = 1; i <= NF; i++) if ($i == "costs") { print $(i + 1); exit } }' log.txt)
row "send log (RegistersSend2 vs RegistersSend)" "${cost:-?} % of the job's time" "<= 10 %"
cost=$(awk '/events and report cost/ { for (i = 1; i <= NF; i++) if ($i == "cost") { print $(i + 1); exit } }' log.txt)
row "host callback and job report (log_bench)" "${cost:-?} % of the job's time" "within noise"
# sync_bench: "sync_bench: planning 0.123 s (target < 0.3 s) on up to 15 threads, ..."
sync_figure() { sed -n 's/.*planning \([0-9.]*\) s.*/\1/p' "$1"; }
row "sync planning, 64 scales x 100,000 items" "$(sync_figure sync.txt) s" "< 0.3 s"
row "" "$(sync_figure sync-texts.txt) s with a long text per item (200,000 entries)" ""
# dry_run_bench: "...: 248.9 MB of output in 2.66 s (94 MB/s), peak 35.1 MB = 5.7 bytes per
# planned item[, 15.3 bytes per planned item beyond the JSON]"
dry_figure() { # what ('sync --dry-run' or DataSyncPlan) sed-replacement
    sed -n "s/.*$1: \([0-9.]*\) MB of output in \([0-9.]*\) s.* = \([0-9.]*\) bytes per planned item\(, \([0-9.]*\) bytes.*\)*$/$2/p" dry.txt
}
row "sync --dry-run, 64 x 100,000, no ledgers" "$(dry_figure 'sync --dry-run' '\3') bytes per planned item" \
    "<= 40 bytes per planned item"
row "" "$(dry_figure 'sync --dry-run' '\1') MB printed in $(dry_figure 'sync --dry-run' '\2') s" ""
row "DataSyncPlan, 64 x 100,000, no ledgers" \
    "$(dry_figure DataSyncPlan '\5') bytes per planned item beside the JSON" "<= 40 bytes"
for job in $(awk '/^load / { sub(":", "", $2); print $2 }' load.txt | sort -u -t x -k1,1n); do
    row "memory, $job job (scales x registers)" \
        "$(load_field "$job" "per scale" KB) KB per scale beside the slot table" \
        "slot table + a fixed amount per scale"
    row "" "peak RSS $(load_field "$job" "peak RSS" MB) MB, slot table $(awk -v j="load $job:" 'index($0, j) == 1 && /slot table/ { for (i = 1; i <= NF; i++) if ($i == "table") { print $(i + 1); exit } }' load.txt) MB" ""
    row "load, $job job" \
        "send loop $(sed -n "s/^load $job:.*send loop \([0-9.]*\) x.*/\1/p" load.txt) x ideal" \
        "(no target of its own)"
    row "" "whole job $(load_field "$job" "x ideal" x) x ideal (*)" ""
    row "" "whole job $(awk -v j="load $job:" 'index($0, j) == 1 && /close pause/ { for (i = 1; i <= NF; i++) if ($i == "job") { print $(i + 1); exit } }' load.txt) x ideal with the close pause" \
        "$([ "${job%%x*}" = 1000 ] && echo "1.25 x, <= 64 KB per scale")"
    row "" "CPU $(load_field "$job" "us per register" us) us per register" ""
done
echo
echo "(*) Every worker sleeps 500 ms before it closes its link, as it must, so a whole job of"
echo "    1,000 registers (5 s ideal) or 200 chunks (1 s ideal) cannot reach 1.10: the send-loop"
echo "    ratio leaves that fixed pause out and is the one to hold against the target."
echo "    Memory per scale is the peak resident size during the job, less the size before it and"
echo "    the slot table, divided by the scales: a few kilobytes, whatever the number of"
echo "    registers (10,000 or 1,000) and of scales (64 or 200)."
echo; python3 "$root/bench/net/net_bench.py" "$build" || status=1 # as root: network namespaces
[ $status = 0 ] || echo "Some benchmarks failed; their figures above are missing or wrong."
exit $status

#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, on its corpus in the repo
# (new inputs go to a scratch folder, so the repo's corpus only changes by hand). The targets run
# PARALLEL at a time, so each gets its full time whatever the number of cores.
#
#   scripts/fuzz.sh [BUILD_DIR [SECONDS [PARALLEL]]]
set -u
build=${1:-build/fuzz}
seconds=${2:-20}
parallel=${3:-$(nproc 2>/dev/null || echo 1)}
root=$(cd "$(dirname "$0")/.." && pwd)

# fuzz_one TARGET: its log in the scratch folder; prints the end of it when it found a fault.
fuzz_one() {
    local target=$1 name corpus scratch
    name=$(basename "$target")
    corpus=$(find "$root/fuzz" -type d -path "*/corpus/$name" | head -n 1)
    scratch="$build/fuzz-scratch/$name"
    mkdir -p "$scratch"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$scratch/" "$scratch" ${corpus:+"$corpus"} >"$scratch.log" 2>&1; then
        echo "$name found a fault:"
        tail -n 40 "$scratch.log"
        return 1
    fi
    echo "--> $name (${seconds}s): no fault"
}

targets=()
for target in $(find "$build" -type f -name "fuzz_*" -perm -u+x | sort); do
    [ -x "$target" ] && targets+=("$target")
done
if [ ${#targets[@]} = 0 ]; then
    echo "no fuzz targets built"
    exit 0
fi
status=0
pids=()
for target in "${targets[@]}"; do
    # At most PARALLEL at once: wait for the oldest before starting another.
    if [ ${#pids[@]} -ge "$parallel" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
    fuzz_one "$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
exit $status

#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, on its corpus in the repo
# (new inputs go to a scratch folder, so the repo's corpus only changes by hand).
set -u
build=${1:-build/fuzz}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
found=0
for target in $(find "$build" -type f -name "fuzz_*" -perm -u+x | sort); do
    [ -x "$target" ] || continue
    found=1
    name=$(basename "$target")
    corpus=$(find "$root/fuzz" -type d -path "*/corpus/$name" | head -n 1)
    scratch="$build/fuzz-scratch/$name"
    mkdir -p "$scratch"
    echo "--> $name (${seconds}s)"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$scratch/" "$scratch" ${corpus:+"$corpus"} >"$scratch.log" 2>&1; then
        echo "$name found a fault:"
        tail -n 40 "$scratch.log"
        status=1
    fi
done
[ $found = 1 ] || echo "no fuzz targets built"
exit $status

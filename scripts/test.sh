#!/usr/bin/env bash
# Runs every test of both builds: the native Linux build (also under ASan+UBSan and TSan, and the
# fuzz targets for a bounded time) and the Windows builds (x64, and x86 for 32-bit hosts) under
# Wine with an X server for the window tests. Installs what a fresh machine lacks. Everything it starts is stopped at the end,
# also when a test fails.
#
#   scripts/test.sh            all of it
#   scripts/test.sh --quick    native and Windows tests only (no sanitizers, no fuzzing)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc 2>/dev/null || echo 2)
# Most tests wait on loopback links, windows and timers rather than compute: twice as many at once
# as there are cores keeps the cores busy (the slowest tests start first, by their COST).
test_jobs=$((jobs * 2))

# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
install_build_tools
start_windows_session "$root/build/windows"
trap stop_windows_session EXIT

failed=()
started=$SECONDS
# Each step says how long it took, so that a run's figures can be read off its output.
run_step() { # name command...
    local name=$1 begun=$SECONDS
    shift
    echo "==> $name"
    if ! "$@"; then
        failed+=("$name")
    fi
    echo "<== $name: $((SECONDS - begun)) s"
}

build_tree() { # preset [target...]: the whole tree, or only those targets and what they need
    local preset=$1
    shift
    cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 ||
        { cat "build/$preset.configure.log"; return 1; }
    cmake --build "build/$preset" -j "$jobs" ${1:+--target "$@"}
}

mkdir -p build
run_step "layers" "$root/scripts/check-layers.sh"
run_step "format" "$root/scripts/check-format.sh"
run_step "build linux" build_tree linux
run_step "test linux" ctest --test-dir build/linux --output-on-failure -j "$test_jobs"
run_step "net" python3 tests/net/net_test.py build/linux/bin
run_step "build windows" build_tree windows
# Every test program runs once: one that passes only on a second run has failed.
run_step "test windows (Wine)" ctest --test-dir build/windows --output-on-failure \
    -j "$(( test_jobs > 8 ? 8 : test_jobs ))"
run_step "exports" "$root/scripts/check-exports.sh" build/windows/bin
# The x86 tree for 32-bit hosts: the same suite under 32-bit Wine (the same session), its
# exports, and the same configured sends giving the scales the same bytes as the x64 tree.
run_step "build windows-x86" build_tree windows-x86
run_step "test windows-x86 (32-bit Wine)" ctest --test-dir build/windows-x86 --output-on-failure \
    -j "$(( test_jobs > 8 ? 8 : test_jobs ))"
run_step "exports x86" "$root/scripts/check-exports.sh" build/windows-x86/bin
run_step "journals x86 = x64" "$root/scripts/compare-journals.sh" build/windows/bin \
    build/windows-x86/bin build/linux/bin/scalesim build/compare-journals
run_step "packages" bash -c '"$0/scripts/package.sh" --reuse-trees && "$0/scripts/check-packages.sh"' "$root"

if [ "$quick" = 0 ]; then
    run_step "build asan" build_tree asan
    run_step "test asan+ubsan" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build/asan --output-on-failure -j "$test_jobs"
    run_step "build tsan" build_tree tsan
    run_step "test tsan" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$root/scripts/tsan.supp" \
        ctest --test-dir build/tsan --output-on-failure -j "$test_jobs"
    run_step "build fuzz" build_tree fuzz fuzzers
    # 20 s for every target, as many at once as there are cores.
    run_step "fuzz" "$root/scripts/fuzz.sh" build/fuzz 20 "$jobs"
fi

echo
echo "All steps: $((SECONDS - started)) s on $jobs cores."
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All test steps passed."

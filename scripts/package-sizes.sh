#!/usr/bin/env bash
# Prints the sizes that README.md's Packages section points at, from what package.sh built:
# each package of DIST, each binary as it ships (stripped), and each binary's debug
# information (the files of the symbols archive).
#
#   scripts/package-sizes.sh DIST STAGE     (STAGE: package.sh's build/package-stage)
set -uo pipefail
dist=$1 stage=$2

size() { # FILE LABEL
    printf '  %-72s %8s MB\n' "$2" "$(awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.2f", b / 1048576 }')"
}

echo "packages:"
for f in "$dist"/*; do
    [ -f "$f" ] && size "$f" "$(basename "$f")"
done
echo "binaries as the packages hold them (stripped):"
# The tarball's binaries sit in bin/, the SDK's in bin/ of x64/ and x86/.
for f in "$stage"/kestrolan-*/bin/* "$stage"/kestrolan-*/stand-in-communication-library/* \
    "$stage"/kestrolan-*/*/bin/* "$stage"/kestrolan-*/*/stand-in-communication-library/*; do
    [ -f "$f" ] && [ "${f%.txt}" = "$f" ] && size "$f" "${f#"$stage"/}"
done
echo "their debug information (the symbols archive):"
for f in "$stage"/symbols/*/*.debug "$stage"/symbols/*/*/*.debug; do
    [ -f "$f" ] && size "$f" "${f#"$stage"/symbols/}"
done

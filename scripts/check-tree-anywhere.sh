#!/usr/bin/env bash
# The tree must build the same wherever a clone lies: the library's sources are split between its
# targets by their folders inside src/, and a clone under a folder that shares a name with one of
# them (/check/..., /srv/encoding/...) must not move a file into another target. Configures two
# copies of the tree, one under an ordinary folder and one under such folders, and compares which
# objects each target of src/ is built from.
#
#   scripts/check-tree-anywhere.sh [SOURCE_ROOT]     (default: the repository)
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

objects_of() { # folder: the objects of src/'s targets, as "target.dir/path inside src/"
    local tree=$1
    mkdir -p "$tree"
    tar -C "$root" --exclude=./build --exclude=./demo-out --exclude=./.git -cf - . |
        tar -C "$tree" -xf -
    cmake -S "$tree" -B "$tree/build" -G Ninja -DKESTROLAN_TESTS=OFF -DKESTROLAN_BENCH=OFF \
        >"$tree.configure.log" 2>&1 || { cat "$tree.configure.log" >&2; return 1; }
    sed -nE 's#^build src/CMakeFiles/([^/]+\.dir)/([^ :]+\.o):.*#\1/\2#p' "$tree/build/build.ninja" |
        sort
}

plain=$(objects_of "$work/plain/tree")
odd=$(objects_of "$work/check/api/encoding/platform/tree")
if [ -z "$plain" ]; then
    echo "tree-anywhere: no objects of src/ found in build.ninja" >&2
    exit 1
fi
if [ "$plain" != "$odd" ]; then
    echo "tree-anywhere: the targets of src/ differ when the clone lies under check/api/encoding/platform/:" >&2
    diff <(echo "$plain") <(echo "$odd") >&2 || true
    exit 1
fi
echo "tree-anywhere: $(wc -l <<<"$plain") objects of src/ fall to the same targets wherever the tree lies"

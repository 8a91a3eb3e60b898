#!/usr/bin/env bash
# Fails when a C or C++ source of the tree is not as clang-format (.clang-format) writes it, and
# lists each such file. The bindings' own languages are left to their tools.
#
#   scripts/check-format.sh [ROOT]     (default: the repository)
set -uo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 1
command -v clang-format >/dev/null || { echo "format: clang-format is not installed" >&2; exit 1; }
status=0
count=0
while IFS= read -r file; do
    count=$((count + 1))
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        echo "format: $file differs from clang-format's layout (run clang-format -i $file)" >&2
        status=1
    fi
done < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' ':!:bindings/**' 2>/dev/null ||
    find include src tools tests bench fuzz examples -name '*.[ch]' -o -name '*.cpp' 2>/dev/null)
[ "$status" = 0 ] && echo "format: $count sources as clang-format writes them"
exit "$status"

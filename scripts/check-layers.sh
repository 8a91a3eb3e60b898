#!/usr/bin/env bash
# Keeps the arrows between the source folders pointing down: the link layer and the encoders
# never include a header of the job, the progress window, the grid or the send log. They talk
# to those only through the events they emit (src/events/job_event.h is theirs to include).
# The encoders, below the link, include nothing of it either. The configured files' reader
# (src/config) includes only the encoders, the platform layer and the public header; the checker
# includes only those and the reader.
#
#   scripts/check-layers.sh [SOURCE_ROOT]     (default: the repository's src/)
set -uo pipefail

src=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}
status=0
for folder in link encoding; do
    # Every quoted include of a file of the folder, as "file:line:text".
    while IFS= read -r hit; do
        header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${hit#*:*:}")
        [ "$folder" = encoding ] && [[ "$header" == link/* ]] && header="below:$header"
        case "$header" in
        jobs/* | progress/* | grid/* | log/* | below:*)
            echo "layering: ${hit%%:*} (src/$folder) includes ${header#below:}" >&2
            status=1
            ;;
        esac
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/$folder" || true)
done
while IFS= read -r hit; do
    header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${hit#*:*:}")
    case "$header" in
    check/* | config/* | encoding/* | platform/* | kestrolan.h) ;;
    *)
        echo "layering: ${hit%%:*} (src/check) includes $header" >&2
        status=1
        ;;
    esac
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/check" || true)
while IFS= read -r hit; do
    header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${hit#*:*:}")
    case "$header" in
    config/* | encoding/* | platform/* | kestrolan.h) ;;
    *)
        echo "layering: ${hit%%:*} (src/config) includes $header" >&2
        status=1
        ;;
    esac
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/config" || true)
if [ "$status" = 0 ]; then
    echo "layering: src/link and src/encoding include nothing of src/jobs, src/progress, src/grid or src/log;"
    echo "layering: src/config includes only src/encoding, src/platform and kestrolan.h"
    echo "layering: src/check includes only src/config, src/encoding, src/platform and kestrolan.h"
fi
exit "$status"

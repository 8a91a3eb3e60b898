#!/usr/bin/env bash
# Keeps the arrows between the source folders pointing down. Each folder of src/, and each
# product folder beside it (cli/, agent/), may include the headers of the folders its row below
# names (its own always), the public header and the generated headers of res/; nothing else. A
# folder that has no row fails the check, so a new folder gets its place in the table when it is
# made. No two folders may name each other.
#
#   scripts/check-layers.sh [REPOSITORY_ROOT]     (default: this script's repository)
set -uo pipefail

top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
src=$top/src
# The products that use the library: they sit above every folder of src/.
products="agent cli"

# folder      the folders it may include, from the bottom up
declare -A allowed=(
    [platform]=""
    [encoding]="platform"
    [check]="config encoding platform"
    [config]="encoding platform"
    [log]="encoding platform"
    [grid]="platform"
    [progress]="grid platform"
    [link]="events encoding platform"
    [events]="link log progress grid encoding platform"
    [jobs]="events link log config encoding platform"
    [sync]="jobs events link log check config encoding platform"
    [api]="sync jobs events link log check config encoding platform"
    [agent]="sync config platform"
    [cli]="agent sync jobs link progress check config encoding platform"
)
# The link layer may include of the events only the event and the outcome record it carries
# (what every sink takes): the sinks are above the link, the event below it.
declare -A only_header=([link:events]="events/job_event.h events/scale_outcome.h"
    # The agent uses the library through its C interface; of src/ it reads only the scales INI,
    # the ledgers and UTC time.
    [agent:config]="config/scales_ini.h" [agent:sync]="sync/ledger_file.h"
    [agent:platform]="platform/utc_time.h")
# Headers outside the folders: the public header, and the version and string table of res/.
outside="kestrolan.h kestrolan_version.h strings.inc"

status=0
fail() {
    echo "layering: $*" >&2
    status=1
}

# Two folders that include each other are one layer in two places, unless one of them takes
# only the few headers of the other that stand below both.
for a in "${!allowed[@]}"; do
    for b in ${allowed[$a]}; do
        [[ " ${allowed[$b]:-} " == *" $a "* ]] || continue
        [ -n "${only_header[$a:$b]:-}${only_header[$b:$a]:-}" ] && continue
        [[ "$a" < "$b" ]] && fail "the table lets src/$a and src/$b include each other"
    done
done

for dir in "$src"/*/ $(for p in $products; do echo "$top/$p/"; done); do
    folder=$(basename "$dir")
    if [ -z "${allowed[$folder]+set}" ]; then
        fail "src/$folder has no row in the table of scripts/check-layers.sh"
        continue
    fi
    place=src/$folder
    [[ " $products " == *" $folder "* ]] && place=$folder
    # Every quoted include of a file of the folder, as "file:line:text".
    while IFS= read -r hit; do
        header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${hit#*:*:}")
        if [[ "$header" != */* ]]; then
            # A product's own headers are named without their folder (or, in a folder of
            # the product, without the path to the file beside them).
            [[ "$place" == "$folder" && -f "$dir$header" ]] && continue
            [[ "$place" == "$folder" && -f "$(dirname "${hit%%:*}")/$header" ]] && continue
            [[ " $outside " == *" $header "* ]] || fail "${hit%%:*} ($place) includes $header"
            continue
        fi
        target=${header%%/*}
        [ "$target" = "$folder" ] && continue
        if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
            fail "${hit%%:*} ($place) includes $header"
            continue
        fi
        only=${only_header[$folder:$target]:-}
        [ -n "$only" ] && [[ " $only " != *" $header "* ]] &&
            fail "${hit%%:*} ($place) includes $header; of src/$target only $only"
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
done
if [ "$status" = 0 ]; then
    echo "layering: every folder of src/, and ${products// / and }, includes only what its row of the table allows"
fi
exit "$status"

#!/usr/bin/env bash
# Builds the shop agent's installer, dist/kestrolan-agent-VERSION-ARCH.msi, with wixl (Debian's
# msitools) from packaging/windows/kestrolan-agent.wxs and the stripped binaries of a Windows
# release tree.
#
#   scripts/package-msi.sh VERSION ARCH BIN STAND_IN DOCS OUT.msi
#     ARCH      x64 or x86
#     BIN       kestrolan.exe, Kestrolan.dll and scalesim.exe
#     STAND_IN  the stand-in Wirex.dll (installed only by the installer's trial feature)
#     DOCS      the docs (*.md) installed beside the program
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# = 6 ] || { echo "usage: package-msi.sh VERSION ARCH BIN STAND_IN DOCS OUT.msi" >&2; exit 2; }
version=$1 arch=$2 bin=$(cd "$3" && pwd) standin=$(cd "$4" && pwd) docs=$(cd "$5" && pwd) out=$6
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
install_msitools

case "$arch" in
x64) win64=yes program_files=ProgramFiles64Folder ;;
x86) win64=no program_files=ProgramFilesFolder ;;
*) echo "package-msi.sh: ARCH is x64 or x86, not $arch" >&2; exit 2 ;;
esac
work=$(mktemp -d /tmp/kestrolan-msi.XXXXXX)
trap 'rm -rf "$work"' EXIT
# wixl takes the files' sources relative to the folder it runs in.
ln -s "$bin" "$work/bin"
ln -s "$standin" "$work/standin"
ln -s "$docs" "$work/docs"
ln -s "$root/packaging/windows" "$work/packaging"

# One File element per doc, each with an id made of its name (ids take letters, digits, '_', '.').
{
    echo '<Include>'
    for f in "$docs"/*.md; do
        name=$(basename "$f")
        echo "  <File Id=\"doc_$(tr -c 'A-Za-z0-9_.\n' '_' <<<"$name")\" Name=\"$name\" Source=\"docs/$name\"/>"
    done
    echo '</Include>'
} >"$work/docs.wxi"

out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
(cd "$work" && wixl -a "$arch" -I "$work" -o "$out" -D Version="$version" -D Win64="$win64" \
    -D ProgramFilesFolder="$program_files" packaging/kestrolan-agent.wxs)
# The shop's folder: permanent (never removed, also not by an upgrade) and never overwritten
# (a README the shop edited stays); msidbComponentAttributes 0x10 and 0x80, 0x100 for 64 bits.
attributes=$((0x10 | 0x80))
[ "$win64" = yes ] && attributes=$((attributes | 0x100))
msibuild "$out" -q "UPDATE \`Component\` SET \`Attributes\` = $attributes WHERE \`Component\` = 'Data'"
echo "package-msi.sh: $out"

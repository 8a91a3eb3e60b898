#!/bin/sh
# run.sh BIN STAGE: builds the host with the kestrolan unit (fpc), puts a link to
# libkestrolan.so beside it (as a host installs it) and checks its sends.
set -e
bin=$1 stage=$2/pascal here=$(dirname "$0")
rm -rf "$stage" && mkdir -p "$stage"
fpc -v0 -O1 -FU"$stage" -Fu"$here/.." -Fl"$bin" '-k-rpath=$ORIGIN' -o"$stage/binding_host" \
    "$here/binding_host.pas" >"$stage/fpc.log" || { cat "$stage/fpc.log"; exit 1; }
ln -s "$bin/libkestrolan.so" "$stage/libkestrolan.so"
exec /usr/bin/python3 "$here/../../host_check.py" "$bin" "$stage/work" -- "$stage/binding_host"

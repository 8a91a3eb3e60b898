#!/bin/sh
# run.sh BIN STAGE: builds the host as docs/bindings.md says a host is built: the kestrolan unit
# and libkestrolan.so (a link to it) beside the program's source, and
#   fpc '-k-rpath=$ORIGIN' binding_host.pas
# then checks its sends.
set -e
bin=$1 stage=$2/pascal here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$stage" && mkdir -p "$stage"
cp "$here/../kestrolan.pas" "$here/binding_host.pas" "$stage/"
ln -s "$bin/libkestrolan.so" "$stage/libkestrolan.so"
(cd "$stage" && fpc '-k-rpath=$ORIGIN' binding_host.pas >fpc.log) || { cat "$stage/fpc.log"; exit 1; }
exec /usr/bin/python3 "$here/../../host_check.py" "$bin" "$stage/work" -- "$stage/binding_host"

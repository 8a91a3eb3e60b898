#!/bin/sh
# run.sh BIN STAGE: builds the host from Kestrolan.cs alone with mcs, puts a link to
# libkestrolan.so beside it (as a host installs it) and checks its sends under mono.
set -e
bin=$1 stage=$2/csharp here=$(dirname "$0")
rm -rf "$stage" && mkdir -p "$stage"
mcs -nologo -out:"$stage/BindingHost.exe" "$here/../Kestrolan.cs" "$here/BindingHost.cs"
ln -s "$bin/libkestrolan.so" "$stage/libkestrolan.so"
exec /usr/bin/python3 "$here/../../host_check.py" "$bin" "$stage/work" -- mono "$stage/BindingHost.exe"

#!/bin/sh
# run.sh BIN STAGE: builds the hosts from Kestrolan.cs and KestrolanReport.cs alone with mcs, puts
# a link to libkestrolan.so beside them (as a host installs it), checks the sends of the binding
# host under mono, then runs the wrapper's own tests.
set -e
bin=$1 stage=$2/csharp here=$(dirname "$0")
rm -rf "$stage" && mkdir -p "$stage"
binding="$here/../Kestrolan.cs $here/../KestrolanReport.cs"
mcs -nologo -out:"$stage/BindingHost.exe" $binding "$here/BindingHost.cs"
mcs -nologo -out:"$stage/WrapperTests.exe" $binding "$here/WrapperTests.cs"
ln -s "$bin/libkestrolan.so" "$stage/libkestrolan.so"
/usr/bin/python3 "$here/../../host_check.py" "$bin" "$stage/work" -- mono "$stage/BindingHost.exe"
mkdir -p "$stage/wrapper"
exec mono "$stage/WrapperTests.exe" "$bin" "$stage/wrapper"

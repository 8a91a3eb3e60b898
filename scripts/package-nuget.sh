#!/usr/bin/env bash
# Builds dist/Kestrolan.VERSION.nupkg, the package .NET hosts take the library in: the C#
# binding compiled into the assembly lib/net45/Kestrolan.Interop.dll (namespace KestrolanInterop;
# named apart from the native Kestrolan.dll, which lies beside it in a host's output folder),
# and the native library of each runtime the package serves:
#   runtimes/win-x64/native/Kestrolan.dll    runtimes/win-x86/native/Kestrolan.dll
#   runtimes/linux-x64/native/libkestrolan.so
# A .nupkg is a zip with the .nuspec at its top and the parts the packaging format asks for
# ([Content_Types].xml, _rels/.rels). The binaries are those of the SDK and the tarball, stripped.
#
#   scripts/package-nuget.sh DIST STAGE VERSION SDK_FOLDER LINUX_FOLDER
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dist=$1 stage=$2 version=$3 sdk=$4 linux=$5
[ -f "$sdk/x64/bin/Kestrolan.dll" ] && [ -f "$sdk/x86/bin/Kestrolan.dll" ] ||
    { echo "package-nuget.sh: no Windows binaries in $sdk" >&2; exit 1; }
[ -f "$linux/bin/libkestrolan.so" ] || { echo "package-nuget.sh: no $linux/bin/libkestrolan.so" >&2; exit 1; }

rm -rf "$stage"
mkdir -p "$stage/lib/net45" "$stage/runtimes/win-x64/native" "$stage/runtimes/win-x86/native" \
    "$stage/runtimes/linux-x64/native" "$stage/_rels"
# AnyCPU: the same assembly runs in a 64-bit and a 32-bit process; the binding's records and
# calls follow the process's pointer size and convention.
mcs -nologo -target:library -platform:anycpu -sdk:4.5 -out:"$stage/lib/net45/Kestrolan.Interop.dll" \
    "$root/bindings/csharp/Kestrolan.cs" "$root/bindings/csharp/KestrolanReport.cs"
cp "$sdk/x64/bin/Kestrolan.dll" "$stage/runtimes/win-x64/native/"
cp "$sdk/x86/bin/Kestrolan.dll" "$stage/runtimes/win-x86/native/"
cp "$linux/bin/libkestrolan.so" "$stage/runtimes/linux-x64/native/"

cat >"$stage/Kestrolan.nuspec" <<NUSPEC
<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>Kestrolan</id>
    <version>$version</version>
    <title>Kestrolan</title>
    <authors>Kestrolan</authors>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <description>Sends item records, long texts, registers and images to networked retail scales and receives their registers: the managed binding (KestrolanInterop) with the native library for win-x64, win-x86 and linux-x64. The scales' communication library is not included.</description>
    <tags>scales retail plu native</tags>
  </metadata>
</package>
NUSPEC

cat >"$stage/[Content_Types].xml" <<'TYPES'
<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="so" ContentType="application/octet" />
</Types>
TYPES
cat >"$stage/_rels/.rels" <<'RELS'
<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/Kestrolan.nuspec" Id="R0" />
</Relationships>
RELS

package="$dist/Kestrolan.$version.nupkg"
rm -f "$package"
(cd "$stage" && zip -qrX "$package" Kestrolan.nuspec "[Content_Types].xml" _rels lib runtimes)
echo "package-nuget.sh: $(basename "$package")"

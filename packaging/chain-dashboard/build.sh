#!/bin/bash
# Makes the chain page's folder: the page's own files and the MQTT client's browser bundle from
# npm (the version package.json pins), so that the page fetches nothing at run time. Any web
# server, or mosquitto's http_dir, serves the folder as it is.
#   packaging/chain-dashboard/build.sh OUT_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
# The npm folder beside the page's, so that a server of the page never serves it.
modules=${out%/}.npm
mkdir -p "$modules"
cp "$here/package.json" "$modules/"
# npm's cache from an earlier build serves without the registry; a registry that cannot be
# reached fails the build within about a minute instead of npm's minutes of retries.
if [ ! -f "$modules/node_modules/mqtt/dist/mqtt.min.js" ] &&
    ! (cd "$modules" && npm install --no-audit --no-fund --ignore-scripts --prefer-offline \
        --fetch-retries=1 --fetch-timeout=30000 --loglevel=error >/dev/null); then
    echo "chain page: npm could not install the MQTT client that package.json names: it needs" \
        "the npm registry, or npm's cache from an earlier build" >&2
    exit 1
fi
cp "$modules/node_modules/mqtt/dist/mqtt.min.js" "$out/"
cp "$modules/node_modules/mqtt/LICENSE.md" "$out/mqtt.LICENSE.md" 2>/dev/null || true
cp "$here/index.html" "$here/chain.css" "$here/chain.js" "$out/"
echo "$out"

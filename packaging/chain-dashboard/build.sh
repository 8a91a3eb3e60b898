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
if [ ! -f "$modules/node_modules/mqtt/dist/mqtt.min.js" ]; then
    (cd "$modules" && npm install --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
fi
cp "$modules/node_modules/mqtt/dist/mqtt.min.js" "$out/"
cp "$modules/node_modules/mqtt/LICENSE.md" "$out/mqtt.LICENSE.md" 2>/dev/null || true
cp "$here/index.html" "$here/chain.css" "$here/chain.js" "$out/"
echo "$out"

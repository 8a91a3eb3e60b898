#!/usr/bin/env bash
# The shop agent for a moment: the demo's two simulated scales (127.0.0.11 and 127.0.0.12, the
# sample INI's), "kestrolan serve" on the sample files in demo-out/agent/, its first sync, one
# price changed in the items file (the agent sends just that item once the file is saved), the
# scales as the agent shows them, and the dashboard's screenshot as demo-out/dashboard.png.
# Exits 0 only when every step worked. Everything it starts is stopped at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
install_build_tools
if [ ! -x build/linux/bin/kestrolan ] || [ ! -x build/linux/bin/scalesim ]; then
    cmake --preset linux >/dev/null
    cmake --build build/linux -j "$(nproc 2>/dev/null || echo 2)" --target kestrolan kestrolan_cli wirex scalesim
fi
bin=$root/build/linux/bin

out=$root/demo-out
work=$out/agent
rm -rf "$work"
mkdir -p "$work/journals"
cp samples/kestrolanScales.ini samples/kestrolanItems.txt "$work/"

pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do
        [ -n "$p" ] || continue
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    [ -f "$work/agent.log" ] && sed 's/^/  agent: /' "$work/agent.log"
    exit 1
}
api() { # PATH: the agent's JSON
    python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())' "$url$1"
}
# wait_jobs N: until the agent has kept N jobs and runs none; prints the newest job's JSON.
wait_jobs() {
    local n=$1 i
    for i in $(seq 600); do
        local scales
        scales=$(api /api/scales)
        if grep -q '"queued":false,"running":false' <<<"$scales" &&
            [ "$(api /api/jobs | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["jobs"]))')" -ge "$n" ]; then
            api /api/jobs | python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin)["jobs"][0]))'
            return 0
        fi
        sleep 0.1
    done
    return 1
}

echo "==> the demo's simulated scales"
"$bin/scalesim" --journal-dir "$work/journals" --ready-file "$work/journals/ready" \
    --scale 127.0.0.11:3000:3001 --scale 127.0.0.12:3000:3001 >"$work/journals/scalesim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -f "$work/journals/ready" ] && break; sleep 0.1; done
[ -f "$work/journals/ready" ] || fail "scalesim did not start: $(cat "$work/journals/scalesim.log")"

echo "==> kestrolan serve --ini demo-out/agent/kestrolanScales.ini --settle-seconds 0.5"
"$bin/kestrolan" serve --ini "$work/kestrolanScales.ini" --listen 127.0.0.1:0 \
    --settle-seconds 0.5 2>"$work/agent.log" &
agent=$!
pids+=($agent)
url=
for _ in $(seq 100); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/agent.log" || true)
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || fail "the agent did not start"
echo "listening on $url/ (token in demo-out/agent/kestrolanAgent/token)"

summary() { # JOB_JSON
    python3 -c '
import json, sys
job = json.loads(sys.argv[1])
print("job %d (%s): %s, result %s" % (job["id"], job["reason"], job["outcome"], job["result"]))
for s in job["report"]["scales"]:
    print("  scale %02d %s: %d sent of %d to send, %d unchanged" % (
        s["master_address"], s["address"], s["sent"], s["to_send"], s["unchanged"]))
' "$1"
}

echo "==> the first sync: the file is new to the agent"
job=$(wait_jobs 1) || fail "no first sync"
summary "$job"
echo "$job" | grep -q '"outcome": "ok"' || fail "the first sync did not end ok"

echo "==> one price changed in kestrolanItems.txt"
first=$(head -n 1 "$work/kestrolanItems.txt")
changed=$(echo "$first" | awk -F, 'BEGIN { OFS = "," } { $3 = $3 + 1; print }')
echo "  was: $first"
echo "  now: $changed"
{ echo "$changed"; tail -n +2 "$work/kestrolanItems.txt"; } >"$work/items.new"
mv "$work/items.new" "$work/kestrolanItems.txt"
job=$(wait_jobs 2) || fail "no sync after the change"
summary "$job"
python3 -c '
import json, sys
job = json.loads(sys.argv[1])
assert job["reason"] == "items changed" and job["outcome"] == "ok", job
assert all(s["sent"] == 1 == s["to_send"] for s in job["report"]["scales"]), job
' "$job" || fail "the change was not sent as one item to each scale"

echo "==> the scales as the agent shows them (GET /api/scales)"
api /api/scales | python3 -c '
import json, sys
for s in json.load(sys.stdin)["scales"]:
    print("  scale %02d %s: %s, last success %s, %s items behind, ledger %s" % (
        s["master_address"], s["address"], s["last_outcome"], s["last_success"],
        s["items_behind"], s["ledger_size"]))
'

echo "==> the dashboard in headless Chromium: demo-out/dashboard.png"
python3 "$root/tests/serve/browser_view.py" "$url/" --png "$out/dashboard.png" \
    --until "document.body.dataset.loaded === 'yes' && document.querySelectorAll('#jobs tbody tr').length >= 2" ||
    fail "no screenshot of the dashboard"

kill -TERM "$agent"
wait "$agent" || fail "the agent did not stop cleanly"
pids=("${pids[@]/$agent/}")
echo "the agent stopped cleanly"

#!/bin/bash
# The dashboard in headless Chromium while a job runs and after it (screenshots at a desk's and
# a phone's width), a check of the page's DOM that every scale's row shows its outcome, and the
# agent's /metrics through promtool.
# dashboard_test.sh BIN_FOLDER OUT_FOLDER
set -euo pipefail
bin=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
cd "$out"

pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
}
trap cleanup EXIT
fail() {
    echo "dashboard_test: $*" >&2
    exit 1
}

# Six scales: the first takes every item, the second stops answering partway (the job runs on
# until its answer time is out), the third refuses every connection, the fourth rejects one
# item (it lacks it after the job), the fifth answers slowly, the sixth asks for two retries.
"$bin/scalesim" --journal-dir . --ready-file ready --scale 127.0.46.11:0:0 \
    --scale 127.0.46.12:0:0 --stall 60 --scale 127.0.46.13:0:0 --refuse \
    --scale 127.0.46.14:0:0 --reject 5 --scale 127.0.46.15:0:0 --delay 20+20 \
    --scale 127.0.46.16:0:0 --retry 3x2 >scalesim.log 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s ready ] && grep -q '^ready' ready && break; sleep 0.05; done
grep -q '^ready' ready || fail "the scales did not start: $(cat scalesim.log)"
{
    printf '[config]\r\nscales=6\r\n'
    n=0
    while read -r word endpoint _; do
        [ "$word" = scale ] || continue
        n=$((n + 1))
        IFS=: read -r address rx tx <<<"$endpoint"
        printf '[scale%02d]\r\nMasterAddress=%d\r\nIpAddress=%s\r\nRxPort=%s\r\nTxPort=%s\r\nGroup=10\r\n' \
            "$n" "$n" "$address" "$rx" "$tx"
    done <ready
} >kestrolanScales.ini
python3 -c "
import sys
for code in range(1, 201):
    sys.stdout.write('%d,1,%d.%02d,ITEM %d,1,3,,0,0,0,\r\n' % (code, code % 9 + 1, code % 100, code))
" >kestrolanItems.txt

"$bin/kestrolan" serve --listen 127.0.0.1:0 --settle-seconds 0.2 --answer-seconds 3 \
    --connect-tries 1 --connect-seconds 1 2>agent.log &
agent=$!
pids+=($agent)
url=
for _ in $(seq 200); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*' agent.log || true)
    [ -n "$url" ] && break
    sleep 0.05
done
[ -n "$url" ] || fail "the agent did not start: $(cat agent.log)"

rows="[...document.querySelectorAll('#scales tbody tr')]"
row1="document.querySelector('tr[data-address=\"127.0.46.11\"]')"
# During the job: the first scale is done, the second is still being sent to.
during="document.body.dataset.running === 'yes' && $row1 && $row1.dataset.state === 'ok'"
python3 "$here/browser_view.py" "$url/" --png during.png --dom during.html --until "$during" ||
    fail "the page never showed the running job"
python3 "$here/browser_view.py" "$url/" --png during-phone.png --width 390 --height 844 --mobile \
    --until "$during" || fail "the page never showed the running job at a phone's width"
grep -q 'data-state="ok"' during.html || fail "no finished row during the job"
# After it: every row has its outcome.
python3 "$here/browser_view.py" "$url/" --png after.png --dom after.html --seconds 90 \
    --until "document.body.dataset.running === 'no' && $rows.length === 6 && $rows.every(r => r.dataset.outcome) && document.querySelectorAll('#jobs tbody tr').length > 0" ||
    fail "the page never showed the job's end"
# At a phone's width (in another time zone than UTC) the failing scales come first; a row opens
# its detail, a job its report.
first="document.querySelector('#scales tbody tr')"
TZ=Europe/Madrid python3 "$here/browser_view.py" "$url/" --png phone.png --dom phone.html --width 390 \
    --height 844 --mobile --until "document.body.dataset.loaded === 'yes' && $first.dataset.outcome !== 'ok'" ||
    fail "at a phone's width a failing scale does not come first"
python3 "$here/browser_view.py" "$url/" --png detail.png --dom detail.html --height 900 \
    --until "document.body.dataset.loaded === 'yes'" \
    --then "document.querySelector('tr[data-address=\"127.0.46.14\"]').click(); document.querySelector('#jobs tbody tr').click()" ||
    fail "no detail"
grep -q 'Items it lacks' detail.html || fail "a scale's row does not open its detail"
grep -q 'The whole report' detail.html || fail "a job's row does not open its report"

# Every scale's row shows the outcome that the agent reports for it, in its data and its text.
python3 - "$url" after.html <<'PY' || fail "the rows do not show the outcomes"
import html.parser, json, sys, urllib.request
scales = json.load(urllib.request.urlopen(sys.argv[1] + "/api/scales"))["scales"]

class Rows(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.cell = {}, None
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "tr" and "data-address" in attrs:
            self.current = self.rows.setdefault(attrs["data-address"], {"attrs": attrs, "cells": {}})
        if tag == "td" and "data-label" in attrs:
            self.cell = attrs["data-label"]
            self.current["cells"][self.cell] = ""
    def handle_data(self, data):
        if self.cell:
            self.current["cells"][self.cell] += data
    def handle_endtag(self, tag):
        if tag == "td":
            self.cell = None

page = Rows()
page.feed(open(sys.argv[2], encoding="utf-8").read())
expected = {"127.0.46.11": "ok", "127.0.46.13": "connect_failed", "127.0.46.14": "passed_over",
            "127.0.46.15": "ok", "127.0.46.16": "ok"}
for scale in scales:
    row = page.rows.get(scale["address"])
    assert row, "no row for " + scale["address"]
    outcome = scale["last_outcome"]
    assert outcome and row["attrs"]["data-outcome"] == outcome, (scale, row)
    assert row["cells"]["State"] == outcome, (scale, row)
    assert expected.get(scale["address"], outcome) == outcome, (scale, row)
    if scale["address"] == "127.0.46.12":
        assert outcome != "ok", scale
    # A scale that is not ok says why, and since when; one that is has no reason.
    assert bool(scale["reason"]) == (outcome != "ok"), scale
    assert bool(scale["failing_since"]) == (outcome != "ok"), scale
    assert bool(scale["last_success"]) == (outcome == "ok"), scale
    if outcome != "ok":
        assert row["cells"]["Why"] == scale["reason"], (scale, row)
    print("row %s: %s" % (scale["address"], outcome))
assert len(page.rows) == len(scales) == 6, page.rows
retries = {s["address"]: s["retries"] for s in scales}
assert retries["127.0.46.16"] == 2, retries
PY

if command -v promtool >/dev/null; then
    python3 -c "import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())" \
        "$url/metrics" >metrics.txt
    promtool check metrics <metrics.txt || fail "promtool does not accept /metrics"
    grep -q '^kestrolan_jobs_total{outcome="failed"} 1$' metrics.txt || fail "no failed job in the metrics"
else
    fail "promtool is not installed (Debian's prometheus package)"
fi

# "Sync now" asks for the token once, sends it, and the agent starts a job.
token=$(head -1 kestrolanAgent/token)
python3 "$here/browser_view.py" "$url/" --png sync.png --dom sync.html \
    --until "document.body.dataset.loaded === 'yes' && document.body.dataset.running === 'no'" \
    --then "document.getElementById('sync').click(); document.getElementById('token').value = '$token'; document.getElementById('token-form').requestSubmit()" ||
    fail "no page for Sync now"
python3 - "$url" <<'PY' || fail "Sync now did not start a job"
import json, sys, time, urllib.request
for _ in range(200):
    jobs = json.load(urllib.request.urlopen(sys.argv[1] + "/api/jobs"))["jobs"]
    scales = json.load(urllib.request.urlopen(sys.argv[1] + "/api/scales"))
    if scales["running"] or any(job["reason"] == "request" for job in jobs):
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
PY

kill -TERM "$agent"
wait "$agent" || fail "the agent did not stop cleanly"
pids=("${pids[@]/$agent/}")
echo "dashboard_test: screenshots in $out: during.png during-phone.png after.png phone.png detail.png sync.png"

// The dashboard: the scales and the recent jobs from the agent's JSON, live bars from its
// server-sent events while a job runs, and the two actions (sync now, cancel) with the agent's
// token, asked for once and kept in this tab's session. Plain script, no libraries.
"use strict";

const OUTCOME_CLASS = {
  ok: "row-done",
  passed_over: "row-partial",
  no_library: "row-no-library",
  connect_failed: "row-error", reconnect_failed: "row-error", send_failed: "row-error",
  invalid_address: "row-error", not_started: "row-error", cancelled: "row-cancelled",
  ledger_unusable: "row-error", ledger_not_saved: "row-error",
};
const OUTCOMES = ["ok", "connect_failed", "reconnect_failed", "send_failed", "no_library",
                  "invalid_address", "not_started", "cancelled"];
const LIVE_STATES = ["waiting", "connecting", "connected", "sending", "reconnecting"];
const QUIET_SECONDS = 15; // a live scale without an event this long is shown as waiting
const TOKEN_KEY = "kestrolan-token";
const PHONE = window.matchMedia("(max-width: 640px)");

let scales = [];
let jobs = [];
let running = false;
let nextScheduled = null;
let problem = null;
const opened = new Set(); // scale indexes and "job-ID" whose details are shown

function text(value) {
  return value === null || value === undefined ? "—" : String(value);
}

// "14:05:09 (13:05:09 UTC)": the browser's local time and UTC, each with its date when that
// is not today's; one of them where the two are the same.
function when(utc) {
  if (!utc) return "—";
  const t = new Date(utc);
  if (isNaN(t)) return utc;
  const now = new Date();
  const clock = {hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false};
  const local = (now.toDateString() === t.toDateString() ? "" : t.toLocaleDateString() + " ") +
                t.toLocaleTimeString([], clock);
  const sameDay = now.toISOString().slice(0, 10) === utc.slice(0, 10);
  const inUtc = (sameDay ? "" : utc.slice(0, 10) + " ") + utc.slice(11, 19) + " UTC";
  return t.getTimezoneOffset() === 0 ? inUtc : local + " (" + inUtc + ")";
}

function cell(row, label, content, className) {
  const td = document.createElement("td");
  td.dataset.label = label;
  if (className) td.className = className;
  if (content instanceof Node) td.appendChild(content); else td.textContent = content;
  row.appendChild(td);
  return td;
}

function bar(done, total) {
  const outer = document.createElement("div");
  outer.className = "bar";
  const fill = document.createElement("span");
  const share = total > 0 ? Math.min(1, done / total) : 0;
  fill.style.width = (share * 100).toFixed(1) + "%";
  const label = document.createElement("em");
  label.textContent = total > 0 ? done + "/" + total : "";
  outer.append(fill, label);
  return outer;
}

function live(scale) {
  return running && LIVE_STATES.includes(scale.state);
}

// Its verdict of the running job once it has one there, else of the last job.
function verdict(scale) {
  return running && !LIVE_STATES.includes(scale.state) ? scale.state : scale.last_outcome;
}

function failing(scale) {
  return !live(scale) && Boolean(verdict(scale)) && verdict(scale) !== "ok";
}

function scaleName(scale) {
  return "scale " + String(scale.master_address).padStart(2, "0");
}

// Why the scale is as it is, in words: the agent's reason, or what a live scale waits for.
function why(scale) {
  if (live(scale)) {
    const quiet = scale.last_activity_ms ? (Date.now() - scale.last_activity_ms) / 1000 : 0;
    if (scale.state !== "waiting" && quiet > QUIET_SECONDS)
      return "no answer for " + Math.round(quiet) + " s";
    return scale.state === "reconnecting" ? "lost the link, connecting again" : "";
  }
  return scale.reason || "";
}

function scaleRow(scale) {
  const row = document.createElement("tr");
  row.dataset.address = scale.address;
  row.dataset.state = scale.state;
  row.dataset.outcome = scale.last_outcome || "";
  row.dataset.index = scale.index;
  row.tabIndex = 0;
  if (!live(scale) && OUTCOME_CLASS[scale.state]) row.className = OUTCOME_CLASS[scale.state];
  else if (!live(scale) && scale.ledger_problem) row.className = "row-error";
  cell(row, "Scale", String(scale.master_address).padStart(2, "0"));
  cell(row, "Address", scale.address);
  cell(row, "Progress", bar(scale.done, scale.total));
  cell(row, "State", scale.state, "state");
  cell(row, "Why", why(scale) || (scale.ledger_problem ? "ledger: " + scale.ledger_problem : ""),
       "why");
  cell(row, "Items behind", scale.ledger_problem ? "not known" : text(scale.items_behind),
       "number");
  cell(row, "Retries / reconnections / passed over",
       scale.retries + " / " + scale.reconnections + " / " + scale.passed_over, "number");
  cell(row, "Last success", scale.last_success ? when(scale.last_success) : "never", "when");
  cell(row, "Failing since", when(scale.failing_since), "when");
  row.addEventListener("click", () => toggle(scale.index));
  row.addEventListener("keydown", (e) => { if (e.key === "Enter") toggle(scale.index); });
  return row;
}

function detailRow(columns, parts) {
  const row = document.createElement("tr");
  row.className = "detail";
  const td = document.createElement("td");
  td.colSpan = columns;
  td.dataset.label = "";
  const list = document.createElement("dl");
  for (const [term, value] of parts) {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = value;
    list.append(dt, dd);
  }
  td.appendChild(list);
  row.appendChild(td);
  return row;
}

// A scale's verdict in a job's report: a scale that rejected registers lacks those items.
function entryVerdict(entry) {
  return entry.outcome === "ok" && entry.passed_over > 0 ? "passed_over" : entry.outcome;
}

function scaleDetail(scale) {
  const own = jobs.slice(0, 5).map((job) => {
    const entry = ((job.report || {}).scales || []).find((s) => s.address === scale.address &&
                                                                s.rx_port === scale.rx_port);
    if (!entry) return "job " + job.id + ": not in it";
    return "job " + job.id + ": " + entryVerdict(entry) + ", " + entry.accepted + " of " + entry.total +
           " accepted" + (entry.passed_over ? ", " + entry.passed_over + " passed over" : "");
  });
  return detailRow(9, [
    ["Ports (first connection / reconnections)", scale.rx_port + " / " + scale.tx_port],
    ["Its ledger holds", scale.ledger_problem ? "cannot be used: " + scale.ledger_problem
                                              : text(scale.ledger_size) + " entries"],
    ["Items it lacks", scale.ledger_problem ? "not known" : text(scale.items_behind) +
        (scale.lacking && scale.lacking.length ? " (" + scale.lacking.join(", ") +
         (scale.items_behind > scale.lacking.length ? ", …" : "") + ")" : "")],
    ["Stale entries (items no longer in the file)", text(scale.stale)],
    ["Last answer of the communication library", text(scale.last_code)],
    ["Its last jobs", own.length ? own.join("; ") : "none kept"],
  ]);
}

function toggle(key) {
  if (opened.has(key)) opened.delete(key); else opened.add(key);
  draw();
}

function drawScales() {
  const body = document.querySelector("#scales tbody");
  // On a phone the failing scales come first, so that they are not screens below the others.
  const order = PHONE.matches ? [...scales].sort((a, b) => failing(b) - failing(a)) : scales;
  const rows = [];
  for (const scale of order) {
    rows.push(scaleRow(scale));
    if (opened.has(scale.index)) rows.push(scaleDetail(scale));
  }
  body.replaceChildren(...rows);
  const ok = scales.filter((s) => verdict(s) === "ok").length;
  const bad = scales.filter(failing);
  const behind = scales.reduce((n, s) => n + (s.items_behind || 0), 0);
  document.getElementById("summary").textContent =
    (running ? "Sending. " : "Idle. ") + scales.length + " scales, " + ok + " ok, " +
    bad.length + " not ok, " + behind + " items behind in all.";
  const named = document.getElementById("failing");
  named.hidden = bad.length === 0 && !problem;
  named.textContent = (problem ? "The agent waits for its files: " + problem + ". " : "") +
      (bad.length === 0 ? "" : "Not ok: " + bad.map((s) => scaleName(s) + " (" + (why(s) ||
      verdict(s)) + ")").join("; ") + ".");
  document.getElementById("schedule").textContent =
    nextScheduled ? "Next scheduled job: " + when(nextScheduled) + "." :
                    "No schedule: jobs run when the items file changes or on request.";
  document.getElementById("cancel").disabled = !running;
  document.body.dataset.running = running ? "yes" : "no";
}

function jobRow(job) {
  const row = document.createElement("tr");
  row.dataset.outcome = job.outcome;
  row.dataset.job = job.id;
  row.tabIndex = 0;
  const report = job.report || {};
  cell(row, "Job", String(job.id));
  cell(row, "Why", job.reason);
  cell(row, "Started", when(report.start));
  cell(row, "Seconds", report.seconds === undefined ? "—" : report.seconds.toFixed(1), "number");
  cell(row, "Outcome", job.outcome, "outcome-" + job.outcome);
  cell(row, "Result", job.result);
  row.addEventListener("click", () => toggle("job-" + job.id));
  row.addEventListener("keydown", (e) => { if (e.key === "Enter") toggle("job-" + job.id); });
  return row;
}

function jobDetail(job) {
  const report = job.report || {};
  const parts = [["Ended", when(report.end)]];
  for (const s of report.scales || [])
    parts.push(["Scale " + String(s.master_address).padStart(2, "0") + " " + s.address,
                entryVerdict(s) + ": " + s.accepted + " of " + s.total + " accepted, " +
                s.passed_over + " passed over, " + s.retries + " retries, " + s.reconnections +
                " reconnections, last code " + s.last_code +
                (s.to_send !== undefined ? ", " + s.to_send + " to send, " + s.sent + " sent" : "")]);
  if (report.error) parts.push(["Error", report.error]);
  const detail = detailRow(6, parts);
  const link = document.createElement("a");
  link.href = "api/jobs/" + job.id;
  link.textContent = "The whole report (JSON)";
  detail.firstChild.appendChild(link);
  return detail;
}

function drawJobs() {
  const rows = [];
  for (const job of jobs.slice(0, 20)) {
    rows.push(jobRow(job));
    if (opened.has("job-" + job.id)) rows.push(jobDetail(job));
  }
  document.querySelector("#jobs tbody").replaceChildren(...rows);
}

function draw() {
  drawScales();
  drawJobs();
}

async function load() {
  try {
    const [scaleAnswer, jobAnswer] = await Promise.all([fetch("api/scales"), fetch("api/jobs")]);
    const scaleJson = await scaleAnswer.json();
    const jobJson = await jobAnswer.json();
    const activity = new Map(scales.map((s) => [s.index, s.last_activity_ms]));
    scales = scaleJson.scales;
    for (const s of scales)
      s.last_activity_ms = activity.get(s.index) ||
                           (s.last_activity ? Date.parse(s.last_activity) : 0);
    running = scaleJson.running;
    nextScheduled = scaleJson.next_scheduled;
    problem = scaleJson.problem;
    jobs = jobJson.jobs;
    draw();
    document.body.dataset.loaded = "yes";
  } catch (error) {
    document.getElementById("summary").textContent = "The agent does not answer: " + error;
  }
}

function onScaleEvent(kind, data) {
  const scale = scales[data.scale];
  if (!scale) return;
  scale.last_activity_ms = Date.now();
  if (kind === "connecting") scale.state = "connecting";
  if (kind === "connected") { scale.state = "connected"; scale.total = data.total; }
  if (kind === "progress") { scale.state = "sending"; scale.done = data.done; scale.total = data.total; }
  // What the job still has to send it: its planned items in the share of registers left.
  if ((kind === "progress" || kind === "scale_finished") && typeof scale.job_items === "number" &&
      scale.total > 0)
    scale.items_behind = Math.ceil(scale.job_items * (scale.total - data.done) / scale.total);
  if (kind === "retry") scale.retries += 1;
  if (kind === "reconnect") { scale.state = "reconnecting"; scale.reconnections += 1; }
  if (kind === "passed_over") scale.passed_over += 1;
  if (kind === "scale_finished") {
    scale.state = OUTCOMES[data.code] || "unknown";
    if (scale.state === "ok" && scale.passed_over > 0) scale.state = "passed_over";
    scale.done = data.done;
    // The agent has its reason now.
    clearTimeout(reloadSoon);
    reloadSoon = setTimeout(load, 500);
  }
  drawScales();
}

let reloadSoon = null;

function listen() {
  const events = new EventSource("api/events");
  events.addEventListener("job_begun", () => {
    running = true;
    load(); // the plan of the job that begins
    scales.forEach((s) => {
      s.state = "waiting"; s.done = 0; s.total = 0;
      s.retries = 0; s.reconnections = 0; s.passed_over = 0; s.last_activity_ms = Date.now();
    });
    drawScales();
  });
  for (const kind of ["connecting", "connected", "progress", "retry", "reconnect", "passed_over",
                      "scale_finished"])
    events.addEventListener(kind, (e) => onScaleEvent(kind, JSON.parse(e.data)));
  events.addEventListener("job_done", () => { running = false; load(); });
}

// The actions: the token is asked for once and kept in this tab's session only.
let pendingAction = null;

function say(message) {
  document.getElementById("action-answer").textContent = message;
}

async function act(path) {
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (!token) {
    pendingAction = path;
    document.getElementById("token-form").hidden = false;
    document.getElementById("token").focus();
    return;
  }
  try {
    const answer = await fetch(path, {
      method: "POST", headers: {"Authorization": "Bearer " + token}, body: "",
    });
    const json = await answer.json().catch(() => ({}));
    if (answer.status === 401 || answer.status === 403) {
      sessionStorage.removeItem(TOKEN_KEY);
      say("The agent did not take that token; the next action asks for it again.");
      return;
    }
    if (!answer.ok) { say(json.error || "The agent answered " + answer.status + "."); return; }
    if (path === "api/cancel")
      say(json.cancelled ? "The running job was asked to stop." : "No job was running.");
    else
      say(json.after_running_job ? "Queued: it runs once the running job ends." :
                                   "A sync starts now.");
    load();
  } catch (error) {
    say("The agent does not answer: " + error);
  }
}

document.getElementById("sync").addEventListener("click", () => act("api/sync"));
document.getElementById("cancel").addEventListener("click", () => act("api/cancel"));
document.getElementById("token-form").addEventListener("submit", (e) => {
  e.preventDefault();
  const field = document.getElementById("token");
  sessionStorage.setItem(TOKEN_KEY, field.value.trim());
  field.value = "";
  document.getElementById("token-form").hidden = true;
  if (pendingAction) act(pendingAction);
  pendingAction = null;
});
document.getElementById("token-cancel").addEventListener("click", () => {
  document.getElementById("token-form").hidden = true;
  pendingAction = null;
});
PHONE.addEventListener("change", drawScales);

load().then(listen);
setInterval(load, 30000);
// The quiet time of a live scale grows while nothing comes.
setInterval(() => { if (running) drawScales(); }, 5000);

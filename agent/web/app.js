// The dashboard: the scales and the recent jobs from the agent's JSON, and live bars from its
// server-sent events while a job runs. Plain script, no libraries.
"use strict";

const OUTCOME_CLASS = {
  ok: "row-done",
  no_library: "row-no-library",
  connect_failed: "row-error", reconnect_failed: "row-error", send_failed: "row-error",
  invalid_address: "row-error", not_started: "row-error", cancelled: "row-error",
};
const LIVE_STATES = ["waiting", "connecting", "connected", "sending", "reconnecting"];

let scales = [];
let running = false;
let setupNeeded = null; // what a fresh install still lacks, as the agent says it

function text(value) {
  return value === null || value === undefined ? "—" : String(value);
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

function scaleRow(scale) {
  const row = document.createElement("tr");
  row.dataset.address = scale.address;
  row.dataset.state = scale.state;
  row.dataset.outcome = scale.last_outcome || "";
  const live = running && LIVE_STATES.includes(scale.state);
  if (!live && OUTCOME_CLASS[scale.state]) row.className = OUTCOME_CLASS[scale.state];
  cell(row, "Scale", String(scale.master_address).padStart(2, "0"));
  cell(row, "Address", scale.address + ":" + scale.rx_port + "/" + scale.tx_port);
  cell(row, "Progress", bar(scale.done, scale.total));
  cell(row, "State", scale.state, "state");
  cell(row, "Items behind", text(scale.items_behind), "number");
  cell(row, "Last success (UTC)", text(scale.last_success));
  cell(row, "Ledger", text(scale.ledger_size), "number");
  return row;
}

function drawScales() {
  const body = document.querySelector("#scales tbody");
  body.replaceChildren(...scales.map(scaleRow));
  const ok = scales.filter((s) => s.last_outcome === "ok").length;
  const behind = scales.reduce((n, s) => n + (s.items_behind || 0), 0);
  document.getElementById("summary").textContent =
    (running ? "Sending. " : "Idle. ") + scales.length + " scales, " + ok + " ok, " +
    behind + " items behind in all.";
  const setup = document.getElementById("setup");
  setup.textContent = setupNeeded || "";
  setup.hidden = !setupNeeded;
  document.body.dataset.running = running ? "yes" : "no";
}

function jobRow(job) {
  const row = document.createElement("tr");
  row.dataset.outcome = job.outcome;
  const report = job.report || {};
  cell(row, "Job", String(job.id));
  cell(row, "Why", job.reason);
  cell(row, "Started (UTC)", text(report.start).replace("T", " ").replace(/\.\d+Z$/, ""));
  cell(row, "Seconds", report.seconds === undefined ? "—" : report.seconds.toFixed(1), "number");
  cell(row, "Outcome", job.outcome, "outcome-" + job.outcome);
  cell(row, "Result", job.result);
  return row;
}

async function load() {
  try {
    const [scaleAnswer, jobAnswer] = await Promise.all([fetch("api/scales"), fetch("api/jobs")]);
    const scaleJson = await scaleAnswer.json();
    const jobJson = await jobAnswer.json();
    scales = scaleJson.scales;
    running = scaleJson.running;
    setupNeeded = scaleJson.setup;
    drawScales();
    const body = document.querySelector("#jobs tbody");
    body.replaceChildren(...jobJson.jobs.slice(0, 20).map(jobRow));
    document.body.dataset.loaded = "yes";
  } catch (error) {
    document.getElementById("summary").textContent = "The agent does not answer: " + error;
  }
}

function onScaleEvent(kind, data) {
  const scale = scales[data.scale];
  if (!scale) return;
  if (kind === "connecting") scale.state = "connecting";
  if (kind === "connected") { scale.state = "connected"; scale.total = data.total; }
  if (kind === "progress") { scale.state = "sending"; scale.done = data.done; scale.total = data.total; }
  if (kind === "reconnect") scale.state = "reconnecting";
  if (kind === "scale_finished") {
    scale.state = ["ok", "connect_failed", "reconnect_failed", "send_failed", "no_library",
                   "invalid_address", "not_started", "cancelled"][data.code] || "unknown";
    scale.done = data.done;
  }
  drawScales();
}

function listen() {
  const events = new EventSource("api/events");
  events.addEventListener("job_begun", () => {
    running = true;
    scales.forEach((s) => { s.state = "waiting"; s.done = 0; s.total = 0; });
    drawScales();
  });
  for (const kind of ["connecting", "connected", "progress", "reconnect", "scale_finished"])
    events.addEventListener(kind, (e) => onScaleEvent(kind, JSON.parse(e.data)));
  events.addEventListener("job_done", () => { running = false; load(); });
}

load().then(listen);
setInterval(load, 30000);

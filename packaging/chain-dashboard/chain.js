// The chain page: every shop's retained topics from the chain's broker over WebSockets, as head
// office's user. The password is asked here and kept only in this page's memory.
(function () {
  "use strict";
  var root = "kestrolan/v1/";
  var shops = {}; // id -> {online, state, lastJob}
  var selected = null;
  var client = null;
  var pending = false;

  function $(id) { return document.getElementById(id); }

  function defaultBroker() {
    // Served by the broker itself (its http_dir): the same host and port.
    var scheme = location.protocol === "https:" ? "wss://" : "ws://";
    return location.host ? scheme + location.host + "/" : "ws://localhost:8884/";
  }

  // One shop's line, by the rule "kestrolan chain status" uses: a scale is ok when its last
  // outcome is "ok", failed when it has another, behind when it lacks items; a shop is failing
  // when it is not online, its last job did not end ok, or a scale failed.
  function summary(id, shop) {
    var line = { shop: id, online: shop.online === true, job: shop.lastJob || null, scales: 0,
      ok: 0, failed: 0, behind: 0, problems: [] };
    var scales = shop.state && Array.isArray(shop.state.scales) ? shop.state.scales : [];
    scales.forEach(function (scale) {
      line.scales++;
      var failed = typeof scale.last_outcome === "string" && scale.last_outcome !== "ok";
      if (scale.last_outcome === "ok") line.ok++;
      if (failed) line.failed++;
      if (typeof scale.items_behind === "number" && scale.items_behind > 0) line.behind++;
      if (failed || scale.items_behind > 0)
        line.problems.push(scale.address + (failed ? " " + scale.last_outcome : " behind"));
    });
    line.failing = !line.online || (line.job !== null && line.job.outcome !== "ok") ||
      line.failed > 0;
    return line;
  }

  function cell(row, text, className) {
    var td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function render() {
    pending = false;
    var lines = Object.keys(shops).map(function (id) { return summary(id, shops[id]); });
    lines.sort(function (a, b) {
      if (a.failing !== b.failing) return a.failing ? -1 : 1;
      return a.shop < b.shop ? -1 : a.shop > b.shop ? 1 : 0;
    });
    var body = $("shops").tBodies[0];
    var rows = document.createDocumentFragment();
    var online = 0, failing = 0;
    lines.forEach(function (line) {
      if (line.online) online++;
      if (line.failing) failing++;
      var row = document.createElement("tr");
      row.dataset.shop = line.shop;
      row.dataset.online = line.online ? "yes" : "no";
      row.dataset.failing = line.failing ? "yes" : "no";
      if (line.shop === selected) row.className = "selected";
      cell(row, line.shop);
      cell(row, line.online ? "online" : "offline", line.online ? "good" : "bad");
      var job = line.job ? "#" + line.job.id + " " + line.job.outcome +
        (line.job.end ? " " + line.job.end.replace("T", " ").slice(0, 19) : "") : "none yet";
      cell(row, job, line.job && line.job.outcome !== "ok" ? "bad" : "");
      cell(row, String(line.scales), "number");
      cell(row, String(line.ok), "number");
      cell(row, String(line.failed), line.failed ? "number bad" : "number");
      cell(row, String(line.behind), line.behind ? "number behind" : "number");
      cell(row, line.problems.slice(0, 3).join(", ") +
        (line.problems.length > 3 ? " and " + (line.problems.length - 3) + " more" : ""));
      rows.appendChild(row);
    });
    body.replaceChildren(rows);
    $("summary").textContent = lines.length + " shops, " + online + " online, " + failing +
      " failing";
    document.body.dataset.shops = String(lines.length);
    renderShop();
  }

  function renderShop() {
    var section = $("shop");
    if (!selected || !shops[selected]) { section.hidden = true; return; }
    section.hidden = false;
    var shop = shops[selected];
    $("shop-title").textContent = "Shop " + selected + (shop.online ? "" : " (offline)") +
      (shop.state && shop.state.running ? ": a job is running" : "");
    var body = $("scales").tBodies[0];
    var rows = document.createDocumentFragment();
    var scales = shop.state && Array.isArray(shop.state.scales) ? shop.state.scales : [];
    scales.forEach(function (scale) {
      var row = document.createElement("tr");
      row.dataset.address = scale.address;
      cell(row, String(scale.index + 1), "number");
      cell(row, scale.address + ":" + scale.rx_port);
      cell(row, scale.state);
      var outcome = scale.last_outcome || "none yet";
      cell(row, outcome, scale.last_outcome && scale.last_outcome !== "ok" ? "bad" : "");
      cell(row, scale.last_success ? scale.last_success.replace("T", " ").replace("Z", "") : "never");
      var behind = scale.items_behind === null ? "?" : String(scale.items_behind);
      cell(row, behind, scale.items_behind > 0 ? "number behind" : "number");
      rows.appendChild(row);
    });
    body.replaceChildren(rows);
    document.body.dataset.shown = selected;
  }

  // Many shops publish at once: one drawing per frame at most.
  function changed() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(render);
  }

  function take(topic, payload) {
    if (topic.indexOf(root) !== 0) return;
    var rest = topic.slice(root.length);
    var slash = rest.indexOf("/");
    if (slash <= 0) return;
    var id = rest.slice(0, slash), leaf = rest.slice(slash + 1);
    var value = null;
    try { value = payload.length ? JSON.parse(payload.toString()) : null; } catch (e) { return; }
    var shop = shops[id] || (shops[id] = { online: null, state: null, lastJob: null });
    if (leaf === "online") shop.online = value;
    else if (leaf === "state") shop.state = value;
    else if (leaf === "jobs/last") shop.lastJob = value;
    else return;
    changed();
  }

  function connect(event) {
    event.preventDefault();
    $("error").textContent = "";
    if (client) client.end(true);
    var password = $("password").value;
    client = mqtt.connect($("broker").value, {
      username: $("user").value, password: password, protocolVersion: 4,
      reconnectPeriod: 3000, connectTimeout: 10000, clean: true
    });
    $("password").value = "";
    client.on("connect", function () {
      document.body.dataset.connected = "yes";
      $("login").hidden = true;
      $("chain").hidden = false;
      ["online", "state", "jobs/last"].forEach(function (leaf) {
        client.subscribe(root + "+/" + leaf, { qos: 1 });
      });
      changed();
    });
    client.on("message", take);
    client.on("error", function (error) {
      $("error").textContent = "The broker refused: " + error.message;
      document.body.dataset.connected = "refused";
      client.end(true);
      $("login").hidden = false;
    });
    client.on("offline", function () { $("summary").textContent = "Broker away: reconnecting"; });
  }

  $("shops").addEventListener("click", function (event) {
    var row = event.target.closest("tr[data-shop]");
    if (!row) return;
    selected = row.dataset.shop;
    render();
  });
  $("broker").value = defaultBroker();
  $("login").addEventListener("submit", connect);
  document.body.dataset.ready = "yes";
})();

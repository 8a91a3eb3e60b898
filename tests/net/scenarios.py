"""What a shop's network does to a send, each case in a lab of its own (netlab.py), with the
scales' journals as ground truth (ground_truth.py) and the job report beside them.

Each scenario takes the binaries' folder, a work folder and its sizes, and returns an Outcome:
the findings (empty when the job lost nothing and confirmed nothing the scales did not
journal, and every scale ended as the case expects) and the figures it measured. The test run
(net_test.py) and the bench (bench/net) call the same functions with other sizes.
"""

import json
import os
import time

import ground_truth as gt
import netlab

SEND_LIMIT_SECONDS = 300  # no job of these cases may take longer, whatever the library does
PACING_SECONDS = 0.005  # the library's pause after every accepted register


class Outcome:
    def __init__(self, name):
        self.name = name
        self.findings = []
        self.notes = []
        self.figures = {}

    def note(self, text):
        self.notes.append(text)


def write_ini(path, lab, config=()):
    lines = ["[config]", "scales=%d" % len(lab.scales), "showWindow=0", "closeTime=0"]
    lines += list(config)
    for s in lab.scales:
        lines += ["", "[scale%02d]" % (s.index + 1), "MasterAddress=%d" % (s.index + 1),
                  "IpAddress=%s" % s.address, "TxPort=%d" % netlab.TX_PORT,
                  "RxPort=%d" % netlab.RX_PORT, "Model=SM-120", "Display=LCD", "Sections=1",
                  "Group=10", "LogsPath="]
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def write_registers(path, count):
    registers = ["X%06d" % k for k in range(1, count + 1)]
    with open(path, "w") as f:
        f.write("\n".join(registers) + "\n")
    return registers


def write_items(path, count):
    with open(path, "w", newline="\r\n") as f:
        for k in range(count):
            f.write("%d,1,%d.%02d,ITEM %d,1,1,25/12/2026,0,0,0,\n" %
                    (100001 + k, 1 + k % 90, k % 100, k))


def payloads(scale):
    out = []
    for path in scale.journals():
        out += gt.read_journal(path)
    return out


def wait_journaled(scale, count, seconds=60):
    """Until the scale's current life has journaled `count` registers (bounded)."""
    deadline = time.monotonic() + seconds
    while scale.journaled() < count:
        if time.monotonic() > deadline:
            raise netlab.LabError("scale %d journaled %d of %d in %d s" %
                                  (scale.index, scale.journaled(), count, seconds))
        time.sleep(0.01)


def lab_with_scales(bin_dir, folder, links, powered_off=()):
    """A lab whose scales run, except those powered off: not started, their wire cut, so that
    a connection attempt goes unanswered."""
    lab = netlab.Lab(bin_dir, folder, links)
    try:
        lab.wait_links_up()
        for s in lab.scales:
            if s.index in powered_off:
                s.cut()
            else:
                s.start()
    except BaseException:
        lab.close()
        raise
    return lab


def send_registers(lab, outcome, count, expect, options=(), during=None):
    """`kestrolan registers` of `count` registers to every scale of the lab; `during(command)`
    runs while it sends. Checks the job against the journals and the outcome each scale must
    reach (expect: index -> outcome, the rest "ok"). Returns the report."""
    folder = os.path.join(lab.folder, "host")
    os.makedirs(folder, exist_ok=True)
    write_ini(os.path.join(folder, "scales.ini"), lab)
    registers = write_registers(os.path.join(folder, "registers.txt"), count)
    command = lab.host_start(["registers", "--ini", "scales.ini", "--report", "report.json",
                              "--quiet"] + list(options) + ["registers.txt"], folder)
    if during:
        during(command)
    code, stdout, stderr, seconds = command.wait(SEND_LIMIT_SECONDS)
    for s in lab.scales:
        s.stop()
    outcome.figures["seconds"] = seconds
    if code is None:
        outcome.findings.append("the job ran longer than %d s" % SEND_LIMIT_SECONDS)
        return None
    report_path = os.path.join(folder, "report.json")
    if not os.path.exists(report_path):
        outcome.findings.append("no report (exit %s): %s" % (code, stderr.strip()[-300:]))
        return None
    report = gt.load_report(report_path)
    result = stdout.strip()
    scales = [(s.index + 1, registers, payloads(s)) for s in lab.scales]
    findings, figures = gt.check_send(report, scales, result)
    outcome.findings += findings
    if (code == 0) != (result == "OK"):
        outcome.findings.append("exit code %s for result %r" % (code, result))
    for s, fig in zip(lab.scales, figures):
        want = expect.get(s.index, "ok")
        if fig["outcome"] != want:
            outcome.findings.append("scale %s: %s, expected %s" % (s.address, fig["outcome"],
                                                                   want))
    outcome.figures["report"] = report
    outcome.figures["scales"] = figures
    live = [f["seconds"] for s, f in zip(lab.scales, figures) if s.index not in expect]
    outcome.figures["live_end"] = max(live) if live else 0.0
    return report


def describe(fig):
    return ("%s: %s, accepted %d, journaled %d, resent %d, unconfirmed %s, reconnections %s, "
            "retries %s, %.2f s" % (fig["address"], fig["outcome"], fig["accepted"],
                                    fig["journaled"], fig["resent"], fig["unconfirmed"],
                                    fig["reconnections"], fig["retries"], fig["seconds"]))


def retransmissions(lab):
    return (lab.retransmissions(lab.host),
            sum(s.retransmissions() for s in lab.scales))


# --- the scenarios ----------------------------------------------------------------------------


def many_scales(bin_dir, folder, scales=64, rtt_ms=2.0, loss_percent=1.0, registers=1000,
                options=()):
    """Many scales at once across links of that round trip, 10 % jitter and that loss. The
    round trip is measured before the job and while it runs (it grows with the machine's load):
    the median of the latter is the one the job's ideal time is reckoned with."""
    out = Outcome("%d scales, %g ms, %g %% loss" % (scales, rtt_ms, loss_percent))
    links = [netlab.Link.round_trip(rtt_ms, 0.10, loss_percent) for _ in range(scales)]
    lab = lab_with_scales(bin_dir, folder, links)
    probes = lab.scales[::max(1, scales // 8)]
    loaded = []
    try:
        idle = lab.round_trips(lab.start_round_trips(probes, 16, 0.01))
        host0, scales0 = retransmissions(lab)
        expected = registers * (PACING_SECONDS + rtt_ms / 1000.0)
        samples = max(8, min(200, int(expected / 0.1)))

        def during(command):
            probe = lab.start_round_trips(probes, samples, 0.1)
            loaded.extend(lab.round_trips(probe, SEND_LIMIT_SECONDS, command))

        send_registers(lab, out, registers, {}, options, during)
        host1, scales1 = retransmissions(lab)
    finally:
        lab.close()
    median = lambda v: v[len(v) // 2] if v else 0.0  # noqa: E731
    rtt = median(loaded) or median(idle)
    ideal = registers * (PACING_SECONDS + rtt)
    resent = sum(f["resent"] for f in out.figures.get("scales", []))
    out.figures.update(rtt_idle=median(idle), rtt_loaded=rtt, ideal=ideal,
                       limit=1.10 * ideal + 0.5, retrans_host=host1 - host0,
                       retrans_scales=scales1 - scales0)
    out.note("%d x %d registers in %.2f s (ideal N x (5 ms + rtt) %.2f s with the round trip "
             "measured during the job, median %.2f ms; idle %.2f ms); TCP retransmissions: "
             "scales %d, host %d; registers journaled twice %d" %
             (scales, registers, out.figures["seconds"], ideal, 1000 * rtt, 1000 * median(idle),
              scales1 - scales0, host1 - host0, resent))
    return out


def powered_off(bin_dir, folder, scales=8, registers=200, options=()):
    """One scale of eight is off: its connection attempts go unanswered."""
    out = Outcome("a powered-off scale among %d" % scales)
    off = scales - 1
    lab = lab_with_scales(bin_dir, folder, [netlab.Link.round_trip(2.0)] * scales, {off})
    try:
        send_registers(lab, out, registers, {off: "connect_failed"}, options)
    finally:
        lab.close()
    if "scales" in out.figures:
        out.figures["off_seconds"] = out.figures["scales"][off]["seconds"]
        out.note("job %.2f s; live scales done by %.2f s; the powered-off scale %.2f s" %
                 (out.figures["seconds"], out.figures["live_end"], out.figures["off_seconds"]))
    return out


def _mid_send(bin_dir, folder, name, registers, action, expect, after=200):
    """Two scales at a 2 ms round trip; `action(scale)` strikes the second one once it has
    journaled `after` registers."""
    out = Outcome(name)
    lab = lab_with_scales(bin_dir, folder, [netlab.Link.round_trip(2.0)] * 2)
    victim = lab.scales[1]

    def during(command):
        wait_journaled(victim, after)
        out.figures["struck_at"] = time.monotonic() - command.begun
        action(victim)

    try:
        send_registers(lab, out, registers, expect, (), during)
    finally:
        lab.close()
    for fig in out.figures.get("scales", []):
        out.note(describe(fig))
    return out


def vanishing_scale(bin_dir, folder, registers=1000):
    """The second scale's wire is cut for good mid-send."""
    return _mid_send(bin_dir, folder, "a scale that vanishes mid-send", registers,
                     lambda s: s.cut(), {1: "reconnect_failed"})


def link_drop(bin_dir, folder, registers=1000, down_seconds=3.0):
    """The second scale's wire is cut for 3 s mid-send and then comes back."""

    def drop(scale):
        scale.cut()
        time.sleep(down_seconds)
        scale.heal()

    return _mid_send(bin_dir, folder, "a link that drops for %g s" % down_seconds, registers,
                     drop, {})


def rebooting_scale(bin_dir, folder, registers=1000, boot_seconds=1.5):
    """The second scale loses power mid-send (the kernel resets its links) and is back after
    1.5 s; while it boots, connection attempts go unanswered, as a scale's do."""

    def reboot(scale):
        scale.drop_connects()
        scale.crash()
        time.sleep(boot_seconds)
        scale.start()
        scale.answer_connects()

    out = _mid_send(bin_dir, folder, "a scale that reboots mid-send", registers, reboot, {})
    figures = out.figures.get("scales")
    if figures and not figures[1]["reconnections"]:
        out.findings.append("the rebooted scale was finished without a reconnection")
    return out


def status_with_powered_off(bin_dir, folder, scales=64, off=16, options=()):
    """`kestrolan status` of scales of which some are off."""
    out = Outcome("status of %d scales, %d powered off" % (scales, off))
    off_set = set(range(scales - off, scales))
    lab = lab_with_scales(bin_dir, folder, [netlab.Link.round_trip(2.0)] * scales, off_set)
    try:
        host = os.path.join(lab.folder, "host")
        os.makedirs(host)
        write_ini(os.path.join(host, "scales.ini"), lab)
        code, stdout, stderr, seconds = lab.host_run(
            ["status", "--ini", "scales.ini", "--json"] + list(options), host, SEND_LIMIT_SECONDS)
    finally:
        lab.close()
    out.figures["seconds"] = seconds
    try:
        answers = json.loads(stdout)["scales"]
    except (ValueError, KeyError):
        out.findings.append("status printed no JSON: %r %s" % (stdout[:200], stderr[-200:]))
        return out
    silent = sorted(a["address"] for a in answers if not a["answered"])
    if code != 1:
        out.findings.append("status exit code %s, expected 1: %s" % (code, stderr.strip()[-200:]))
    want = sorted(s.address for s in lab.scales if s.index in off_set)
    if silent != want:
        out.findings.append("status names %d scales as not answering, expected %d" %
                            (len(silent), len(want)))
    out.note("status took %.2f s" % seconds)
    return out


def sync_with_powered_off(bin_dir, folder, scales=8, items=200, connect_seconds=2,
                          connect_tries=1):
    """A sync while one scale is off, with a short connection limit; then the scale is on and
    the next sync catches it up. Ledgers are checked against the journals."""
    out = Outcome("sync with a powered-off scale, connect seconds %s, tries %s" %
                  (connect_seconds or "default", connect_tries or "default"))
    off = scales - 1
    lab = lab_with_scales(bin_dir, folder, [netlab.Link.round_trip(2.0)] * scales, {off})
    options = []
    if connect_seconds is not None:
        options = ["--connect-seconds", str(connect_seconds), "--connect-tries",
                   str(connect_tries)]
    try:
        host = os.path.join(lab.folder, "host")
        os.makedirs(host)
        write_ini(os.path.join(host, "kestrolanScales.ini"), lab)
        write_items(os.path.join(host, "kestrolanItems.txt"), items)
        expect = {s.index: ("ok", items) for s in lab.scales}
        expect[off] = ("connect_failed", 0)
        first = _sync(lab, out, host, "first", options, expect)
        if not first:
            return out
        live = [s["seconds"] for s in first["scales"] if s["index"] != off]
        out.figures["first_seconds"] = first["seconds"]
        out.figures["live_end"] = max(live)
        out.note("first sync %.2f s, live scales done by %.2f s, the powered-off scale %.2f s" %
                 (first["seconds"], max(live), first["scales"][off]["seconds"]))
        lab.scales[off].heal()
        lab.scales[off].start()
        expect = {s.index: ("ok", 0) for s in lab.scales}
        expect[off] = ("ok", items)
        second = _sync(lab, out, host, "second", options, expect)
        if second:
            out.note("second sync %.2f s: the scale that was off was sent %d items" %
                     (second["seconds"], second["scales"][off].get("sent", -1)))
        for s in lab.scales:
            s.stop()
        for s in lab.scales:
            ledger = os.path.join(host, "kestrolanLedgers", "%s_%d_%d.ledger" %
                                  (s.address, netlab.RX_PORT, netlab.TX_PORT))
            codes = gt.read_ledger(ledger) if os.path.exists(ledger) else []
            journal = payloads(s)
            out.findings += gt.check_ledger("scale %s" % s.address, codes, journal)
            if len(codes) != items or len(gt.collapse_resends(journal)) != items:
                out.findings.append("scale %s: ledger %d, journal %d, of %d items" %
                                    (s.address, len(codes), len(journal), items))
    finally:
        lab.close()
    return out


def _sync(lab, out, host, which, options, expect):
    """One `kestrolan sync`; expect: per scale index, its outcome and the items it is sent."""
    report_path = os.path.join(host, "%s.json" % which)
    code, stdout, stderr, seconds = lab.host_run(
        ["sync", "--quiet", "--report", report_path] + options, host, SEND_LIMIT_SECONDS)
    if not os.path.exists(report_path):
        out.findings.append("%s sync: no report (exit %s): %s" %
                            (which, code, stderr.strip()[-300:]))
        return None
    report = gt.load_report(report_path)
    lines = stdout.strip().splitlines()
    out.findings += ["%s sync: %s" % (which, f)
                     for f in gt.check_result(report, lines[-1] if lines else "")]
    for s in report["scales"]:
        want = expect[s["index"]]
        if (s["outcome"], s.get("sent")) != want:
            out.findings.append("%s sync: scale %s %s, sent %s, expected %s, sent %d" %
                                ((which, s["address"], s["outcome"], s.get("sent")) + want))
    return report

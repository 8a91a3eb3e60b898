#!/usr/bin/env python3
"""The library's times on a shop's network, in one run, from the network tests' scenarios
(tests/net) at full size. Run as root on a quiet machine:

    python3 bench/net/net_bench.py [BUILD_DIR]      (default build/linux; built when needed)

Every case also holds the job against the scales' journals: a figure from a job that lost or
falsely confirmed a register is no figure, and the run fails. Prints one table of each figure
with its target; exits 1 when a case fails or a figure misses its target.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "net"))
import netlab  # noqa: E402
import scenarios as sc  # noqa: E402

REGISTERS = 1000
SCALES = 64
SHORT_CONNECT = ["--connect-seconds", "2", "--connect-tries", "1"]

rows = []
failures = []


def row(figure, measured, target, met=None):
    rows.append((figure, measured, target, "" if met is None else ("met" if met else "MISSED")))
    if met is False:
        failures.append(figure)


def case(out):
    """Prints a case's notes as it ends; its faults fail the run."""
    print("==> %s" % out.name, flush=True)
    for line in out.notes:
        print("    " + line)
    for line in out.findings:
        print("    FAULT " + line)
    if out.findings:
        failures.append(out.name)
    sys.stdout.flush()
    return out


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "linux", "-B", build_dir], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    r = subprocess.run(["cmake", "--build", build_dir, "-j", "8", "--target", "kestrolan",
                        "kestrolan_cli", "scalesim", "wirex"], capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("net_bench: build failed:\n" + (r.stdout + r.stderr)[-2000:])
    return os.path.join(build_dir, "bin")


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                                os.path.join(ROOT, "build", "linux"))
    able, why = netlab.can_make_namespaces()
    if not able:
        print("net_bench: FAILED: %s" % why)
        return 1
    netlab.remove_stale()
    bin_dir = build(build_dir)
    work = tempfile.mkdtemp(prefix="kestrolan-netbench-")
    begun = time.monotonic()
    try:
        figures(bin_dir, work)
    except KeyboardInterrupt:
        print("net_bench: interrupted")
        return 130
    finally:
        netlab.close_all()
        subprocess.run(["rm", "-rf", work])
    print()
    print("%-58s %-44s %-30s %s" % ("figure", "measured", "target", ""))
    print("%-58s %-44s %-30s %s" % ("------", "--------", "------", ""))
    for r in rows:
        print("%-58s %-44s %-30s %s" % r)
    print("\nnet_bench: %.0f s in all" % (time.monotonic() - begun))
    if failures:
        print("net_bench: failed or missed: %s" % "; ".join(failures))
        return 1
    return 0


def figures(bin_dir, work):
    folder = lambda name: os.path.join(work, name)  # noqa: E731

    # A powered-off scale with the default limits: 6 connection tries of 10 s each.
    out = case(sc.powered_off(bin_dir, folder("off"), 8, registers=200))
    if "off_seconds" in out.figures:
        row("powered-off scale among 8, defaults", "job %.2f s (off scale %.2f s, live done "
            "by %.2f s)" % (out.figures["seconds"], out.figures["off_seconds"],
                            out.figures["live_end"]),
            "6 tries x 10 s = 60 s", abs(out.figures["off_seconds"] - 60.0) < 1.5)

    # A scale that vanishes mid-send: 10 s for the answer, then 6 reconnection tries of 10 s.
    out = case(sc.vanishing_scale(bin_dir, folder("vanish"), registers=REGISTERS))
    if out.figures.get("scales"):
        gone = out.figures["scales"][1]
        row("scale vanishing mid-send, defaults", "%s after %.2f s, accepted %d, journaled %d" %
            (gone["outcome"], gone["seconds"] - out.figures["struck_at"], gone["accepted"],
             gone["journaled"]), "10 s + 6 x 10 s = 70 s", not out.findings)

    # The powered-off scale with a short limit, as a sync, then the catch-up.
    out = case(sc.sync_with_powered_off(bin_dir, folder("sync"), 8, items=1000))
    if "first_seconds" in out.figures:
        late = out.figures["first_seconds"] - out.figures["live_end"]
        row("sync, powered-off scale, connect 2 s, 1 try", "returned %.2f s after the live "
            "scales' end" % late, "<= 2.5 s", late <= 2.5 and not out.findings)
        row("", "next sync caught it up" if not out.findings else "see the faults above", "")
    else:
        row("sync, powered-off scale, connect 2 s, 1 try", "did not run", "<= 2.5 s", False)

    for rtt in (2.0, 50.0):
        out = case(sc.many_scales(bin_dir, folder("clean%g" % rtt), SCALES, rtt, 0.0,
                                  registers=REGISTERS))
        if "limit" in out.figures:
            job = out.figures["report"]["seconds"] if out.figures.get("report") else 0
            row("%d scales x %d registers, %g ms rtt, no loss" % (SCALES, REGISTERS, rtt),
                "%.2f s (rtt %.2f ms under load, %.2f idle)" %
                (job, 1000 * out.figures["rtt_loaded"], 1000 * out.figures["rtt_idle"]),
                "<= 1.10 x N x (5 ms + rtt) + 0.5 = %.2f s" % out.figures["limit"],
                job <= out.figures["limit"] and not out.findings)
    for rtt in (2.0, 50.0):
        out = case(sc.many_scales(bin_dir, folder("lossy%g" % rtt), SCALES, rtt, 1.0,
                                  registers=REGISTERS))
        if "limit" in out.figures:
            job = out.figures["report"]["seconds"] if out.figures.get("report") else 0
            row("%d scales x %d registers, %g ms rtt, 1 %% loss" % (SCALES, REGISTERS, rtt),
                "%.2f s = %.2f x ideal" % (job, job / out.figures["ideal"]),
                "(beside the retransmissions)", None if not out.findings else False)
            row("", "TCP retransmissions: scales %d, host %d" %
                (out.figures["retrans_scales"], out.figures["retrans_host"]), "")

    for options, limit, label in (([], 10.5, "defaults"), (SHORT_CONNECT[:2], 2.5, "2 s")):
        out = case(sc.status_with_powered_off(bin_dir, folder("status%d" % len(options)), SCALES,
                                              16, options))
        measured = "did not run" if out.findings else "%.2f s" % out.figures["seconds"]
        row("status, %d scales, 16 powered off, connect %s" % (SCALES, label), measured,
            "<= connect seconds + 0.5 = %g s" % limit,
            not out.findings and out.figures["seconds"] <= limit)


if __name__ == "__main__":
    sys.exit(main())

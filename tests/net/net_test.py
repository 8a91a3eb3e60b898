#!/usr/bin/env python3
"""The network tests: the journals' checker first, then every scenario of scenarios.py, each in
network namespaces of its own, all at once. Run as root:

    python3 tests/net/net_test.py [BIN_DIR] [--only NAME,...] [--keep FOLDER]

BIN_DIR holds kestrolan, libkestrolan.so, libwirex.so and scalesim (default build/linux/bin).
A machine that cannot make network namespaces fails the run; nothing is skipped.
Ctrl-C (or SIGTERM) ends every process the run started and deletes its namespaces; what a run
killed with SIGKILL left behind is removed by the next one.
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import netlab  # noqa: E402
import scenarios as sc  # noqa: E402

# The sizes of the test run: every case at once in well under three minutes, the slowest being
# those that wait out the default time limits (a powered-off scale's 6 x 10 s). The bench
# (bench/net) runs the full figures.
CASES = {
    "lan": lambda b, f: sc.many_scales(b, f, 64, 2.0, 1.0, registers=300),
    "wan": lambda b, f: sc.many_scales(b, f, 64, 50.0, 1.0, registers=100),
    "off": lambda b, f: sc.powered_off(b, f, 8, registers=200),
    "vanish": lambda b, f: sc.vanishing_scale(b, f, registers=600),
    "drop": lambda b, f: sc.link_drop(b, f, registers=1000),
    "reboot": lambda b, f: sc.rebooting_scale(b, f, registers=600),
    "status": lambda b, f: sc.status_with_powered_off(b, f, 64, 16),
    "sync": lambda b, f: sc.sync_with_powered_off(b, f, 8, items=200),
}
RUN_LIMIT_SECONDS = 170


def checker_tests():
    suite = unittest.defaultTestLoader.discover(HERE, pattern="ground_truth_test.py")
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=0).run(suite)
    return result.wasSuccessful()


def run_cases(names, bin_dir, folder):
    outcomes = {}

    def run(name):
        begun = time.monotonic()
        try:
            out = CASES[name](bin_dir, os.path.join(folder, name))
        except Exception as e:  # a lab that could not be made, a bounded wait that ran out
            out = sc.Outcome(name)
            out.findings.append("%s: %s" % (type(e).__name__, e))
        out.figures["case_seconds"] = time.monotonic() - begun
        outcomes[name] = out
        print("  %-7s %s in %.1f s: %s" % (name, "FAIL" if out.findings else "ok",
                                           out.figures["case_seconds"], out.name), flush=True)

    threads = [threading.Thread(target=run, args=(n,), daemon=True) for n in names]
    for t in threads:
        t.start()
    deadline = time.monotonic() + RUN_LIMIT_SECONDS
    for t in threads:
        # Joined in slices so that a Ctrl-C reaches this thread.
        while t.is_alive() and time.monotonic() < deadline:
            t.join(0.2)
    return outcomes


def interrupted(signum, frame):
    raise KeyboardInterrupt()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("bin_dir", nargs="?", default="build/linux/bin")
    parser.add_argument("--only", default=",".join(CASES))
    parser.add_argument("--keep", help="keep the run's files in a new folder below this one "
                        "(default: a temporary folder, removed at the end)")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    names = [n for n in args.only.split(",") if n]
    unknown = [n for n in names if n not in CASES]
    if unknown:
        parser.error("unknown cases %s (known: %s)" % (unknown, ", ".join(CASES)))

    # Set also when the caller ignores them (a background job of a script): the namespaces
    # must go whatever ends the run.
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    begun = time.monotonic()
    if not checker_tests():
        print("net: the journals' checker fails its own cases")
        return 1
    able, why = netlab.can_make_namespaces()
    if not able:
        print("net: FAILED: %s" % why)
        return 1
    stale = netlab.remove_stale()
    if stale:
        print("net: removed %d namespaces of an earlier run that was killed" % stale)
    for tool in ("kestrolan", "scalesim"):
        if not os.path.exists(os.path.join(bin_dir, tool)):
            print("net: FAILED: no %s in %s (build first)" % (tool, bin_dir))
            return 1
    if args.keep:
        # A folder of its own for each run, so that a kept folder can be given again.
        os.makedirs(args.keep, exist_ok=True)
        folder = tempfile.mkdtemp(prefix=time.strftime("run-%Y%m%d-%H%M%S-"), dir=args.keep)
    else:
        folder = tempfile.mkdtemp(prefix="kestrolan-net-")
    try:
        print("net: %d cases at once, work folder %s" % (len(names), folder), flush=True)
        outcomes = run_cases(names, bin_dir, folder)
    except KeyboardInterrupt:
        print("net: interrupted; removing the namespaces")
        return 130
    finally:
        netlab.close_all()
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    failed = 0
    for name in names:
        out = outcomes.get(name)
        print("%s: %s" % (name, out.name if out else "did not end in %d s" % RUN_LIMIT_SECONDS))
        if out is None:
            failed += 1
            continue
        for line in out.notes:
            print("    " + line)
        for line in out.findings:
            print("    FAULT " + line)
        failed += 1 if out.findings else 0
    print("net: %.1f s in all" % (time.monotonic() - begun))
    print("%d passed, %d failed" % (len(names) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

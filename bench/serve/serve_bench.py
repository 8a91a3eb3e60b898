#!/usr/bin/env python3
"""The shop agent's own costs: its CPU time and memory while idle (no job, nobody asking), and
the time from a saved items file to the first register on the wire, against two simulated
scales of scalesim (whose journal gets a line, flushed, for each register it accepts).

serve_bench.py [BIN_FOLDER] [--idle-seconds S] [--rounds N]   (default build/linux/bin)

Linux only: it reads /proc for the agent's CPU time and memory.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.001)
    raise RuntimeError("timed out waiting for " + what)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def items(count, price):
    return "".join("%d,1,%s,ITEM %d,1,3,,0,0,0,\r\n" % (c, price, c) for c in range(1, count + 1))


def journal_size(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)
               if n.endswith(".journal"))


def start_shop(bin_folder, addresses):
    """Simulated scales on the addresses, and the shop's INI and items file for them in the
    current folder; returns the scales' process."""
    command = [os.path.join(bin_folder, "scalesim"), "--journal-dir", ".", "--ready-file", "ready"]
    for address in addresses:
        command += ["--scale", address + ":0:0"]
    scales = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists("ready") and "ready" in open("ready").read(), 10, "scales")
    ini = "[config]\r\nscales=%d\r\n" % len(addresses)
    n = 0
    for line in open("ready"):
        word, endpoint = (line.split() + [""])[:2]
        if word != "scale":
            continue
        n += 1
        address, rx, tx = endpoint.split(":")
        ini += ("[scale%02d]\r\nMasterAddress=%d\r\nIpAddress=%s\r\nRxPort=%s\r\nTxPort=%s\r\n"
                "Group=10\r\n" % (n, n, address, rx, tx))
    open("kestrolanScales.ini", "w", newline="").write(ini)
    open("kestrolanItems.txt", "w", newline="").write(items(1000, "1.00"))
    return scales


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=os.path.join(HERE, "..", "..", "build", "linux", "bin"))
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    work = tempfile.mkdtemp(prefix="serve-bench-")
    os.chdir(work)
    started = []
    try:
        started.append(start_shop(bin_folder, ("127.0.47.11", "127.0.47.12")))

        results = {}
        changes = 0
        for settle in ("2", "0.2"):
            log = open("agent-%s.log" % settle, "w")
            agent = subprocess.Popen([os.path.join(bin_folder, "kestrolan"), "serve", "--listen",
                                      "127.0.0.1:0", "--settle-seconds", settle],
                                     stdout=subprocess.DEVNULL, stderr=log)
            started.append(agent)
            url = wait_for(lambda: next((w for w in open(log.name).read().split()
                                         if w.startswith("http://")), None), 10, "the agent")

            def idle():
                scales_json = urllib.request.urlopen(url + "api/scales").read().decode()
                return '"running":false' in scales_json and '"queued":false' in scales_json

            def synced():
                jobs = urllib.request.urlopen(url + "api/jobs").read().decode()
                return '"id":' in jobs and idle()

            wait_for(synced, 120, "the first sync")
            if settle == "2":
                # Idle: nothing runs and nobody asks for anything.
                time.sleep(1)
                before = cpu_seconds(agent.pid)
                time.sleep(args.idle_seconds)
                used = cpu_seconds(agent.pid) - before
                results["idle CPU"] = "%.3f %% of one core (%.2f s over %.0f s)" % (
                    100 * used / args.idle_seconds, used, args.idle_seconds)
                memory = memory_kib(agent.pid)
                results["idle memory"] = "RSS %.1f MiB (peak %.1f MiB)" % (
                    memory["VmRSS"] / 1024, memory["VmHWM"] / 1024)
            times = []
            for round_ in range(args.rounds):
                wait_for(idle, 120, "an idle agent")
                size = journal_size(".")
                # One price changes; the file is saved in one write.
                # A price no earlier save had, across both agents: the same content again is
                # no change, and the agent rightly sends nothing for it.
                changes += 1
                text = items(1000, "1.00").replace("1,1,1.00,ITEM 1,", "1,1,%d.50,ITEM 1," % (changes + 1), 1)
                saved = time.monotonic()
                with open("kestrolanItems.txt", "w", newline="") as f:
                    f.write(text)
                wait_for(lambda: journal_size(".") > size, 60, "a register on the wire")
                times.append(time.monotonic() - saved)
            results["saved file to first register, settle %s s" % settle] = (
                "median %.3f s, min %.3f s, max %.3f s over %d saves" % (
                    statistics.median(times), min(times), max(times), len(times)))
            agent.send_signal(signal.SIGTERM)
            agent.wait(timeout=30)
        for name, value in results.items():
            print("%-45s %s" % (name, value))
        return 0
    finally:
        for process in started:
            if process.poll() is None:
                process.terminate()
                process.wait()


if __name__ == "__main__":
    sys.exit(main())

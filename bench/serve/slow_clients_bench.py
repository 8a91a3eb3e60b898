#!/usr/bin/env python3
"""The shop agent idle and under slow clients: its CPU time and memory while idle, then the time
it takes to answer GET /api/scales while 50 clients each send their request a byte a second
(and connect again whenever the agent drops them), against two simulated scales of scalesim.

slow_clients_bench.py [BIN_FOLDER] [--idle-seconds S] [--clients N] [--probes N]
                      [--probe-timeout S]          (default build/linux/bin)

Linux only (it reads /proc). Every client and probe talks to 127.0.0.1 only, and the run ends by
itself after the probes (about one a second).
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_bench import cpu_seconds, items, memory_kib, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REQUEST = b"GET /api/scales HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def slow_client(port, stop, counts, lock):
    """Sends the request a byte a second, again on a new connection each time it is dropped."""
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            time.sleep(0.2)
            continue
        with lock:
            counts["connections"] += 1
        try:
            s.settimeout(1.0)
            for byte in REQUEST[:-1]:  # never the last byte: the head never ends
                if stop.is_set():
                    break
                s.sendall(bytes([byte]))
                try:
                    if s.recv(4096) == b"":
                        break
                    with lock:
                        counts["answered"] += 1
                    break
                except socket.timeout:
                    pass
        except OSError:
            pass
        finally:
            s.close()


def probe(url, timeout):
    started = time.monotonic()
    try:
        urllib.request.urlopen(url + "api/scales", timeout=timeout).read()
        return time.monotonic() - started
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=os.path.join(HERE, "..", "..", "build", "linux", "bin"))
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--probes", type=int, default=20)
    parser.add_argument("--probe-timeout", type=float, default=20)
    args = parser.parse_args()
    bin_folder = os.path.abspath(args.bin)
    work = tempfile.mkdtemp(prefix="serve-slow-bench-")
    os.chdir(work)
    started = []
    try:
        scales = subprocess.Popen([os.path.join(bin_folder, "scalesim"), "--journal-dir", ".",
                                   "--ready-file", "ready", "--scale", "127.0.47.21:0:0",
                                   "--scale", "127.0.47.22:0:0"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(scales)
        wait_for(lambda: os.path.exists("ready") and "ready" in open("ready").read(), 10, "scales")
        ini = "[config]\r\nscales=2\r\n"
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
        log = open("agent.log", "w")
        agent = subprocess.Popen([os.path.join(bin_folder, "kestrolan"), "serve", "--listen",
                                  "127.0.0.1:0"], stdout=subprocess.DEVNULL, stderr=log)
        started.append(agent)
        url = wait_for(lambda: next((w for w in open(log.name).read().split()
                                     if w.startswith("http://")), None), 10, "the agent")
        port = int(url.rstrip("/").rsplit(":", 1)[1])

        def idle():
            text = urllib.request.urlopen(url + "api/scales").read().decode()
            jobs = urllib.request.urlopen(url + "api/jobs").read().decode()
            return '"running":false' in text and '"queued":false' in text and '"id":' in jobs

        wait_for(idle, 120, "the first sync")
        time.sleep(1)
        before = cpu_seconds(agent.pid)
        time.sleep(args.idle_seconds)
        used = cpu_seconds(agent.pid) - before
        memory = memory_kib(agent.pid)
        print("%-34s %.3f %% of one core (%.2f s over %.0f s)" % (
            "idle CPU", 100 * used / args.idle_seconds, used, args.idle_seconds))
        print("%-34s RSS %.1f MiB (peak %.1f MiB)" % (
            "idle memory", memory["VmRSS"] / 1024, memory["VmHWM"] / 1024))

        stop = threading.Event()
        counts = {"connections": 0, "answered": 0}
        lock = threading.Lock()
        clients = [threading.Thread(target=slow_client, args=(port, stop, counts, lock))
                   for _ in range(args.clients)]
        for c in clients:
            c.start()
        time.sleep(3)  # every slow client connected and trickling
        cpu_before = cpu_seconds(agent.pid)
        times, failed = [], 0
        probe_started = time.monotonic()
        for _ in range(args.probes):
            t = probe(url, args.probe_timeout)
            if t is None:
                failed += 1
            else:
                times.append(t)
            time.sleep(max(0.0, 1.0 - (t or 0)))
        elapsed = time.monotonic() - probe_started
        cpu_used = cpu_seconds(agent.pid) - cpu_before
        memory = memory_kib(agent.pid)
        # SIGTERM while the slow clients are still there.
        stopped = time.monotonic()
        agent.send_signal(signal.SIGTERM)
        try:
            agent.wait(timeout=30)
            term = "%.2f s" % (time.monotonic() - stopped)
        except subprocess.TimeoutExpired:
            term = "did not exit within 30 s"
        stop.set()
        for c in clients:
            c.join()
        label = "answer under %d slow clients" % args.clients
        if times:
            print("%-34s median %.3f s, max %.3f s; %d of %d probes unanswered within %.0f s" % (
                label, statistics.median(times), max(times), failed, args.probes,
                args.probe_timeout))
        else:
            print("%-34s none of %d probes answered within %.0f s" % (
                label, args.probes, args.probe_timeout))
        print("%-34s %d connections made, %d got an answer (408)" % (
            "slow clients", counts["connections"], counts["answered"]))
        print("%-34s %.1f %% of one core, RSS %.1f MiB" % (
            "agent meanwhile", 100 * cpu_used / elapsed, memory["VmRSS"] / 1024))
        print("%-34s %s" % ("SIGTERM to exit, clients there", term))
        return 0
    finally:
        for process in started:
            if process.poll() is None:
                process.kill()
                process.wait()


if __name__ == "__main__":
    sys.exit(main())

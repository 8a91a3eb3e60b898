#!/usr/bin/env python3
"""The chain under load: SHOPS agents (processes) with SCALES simulated scales each, a price list
of ITEMS items with 1 % changed published to every shop, against one shop's sync of the same
change; the broker's and one idle agent's CPU and memory; then the same with OFFLINE shops
away that come back later; and a screenshot of the chain page with every shop.

  bench/chain/chain_bench.py [--shops 200] [--scales 8] [--items 10000] [--offline 20]
                             [--bin build/linux/bin] [--out build/bench-chain] [--shots DIR]

Every wait is bounded. Times run from the moment the broker delivers the list to the first
shop (a watcher subscribed to that shop's items), to the last scale's job ending ok."""
import argparse
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "chain"))
from chain_harness import Broker, Shop, items_text, wait_for  # noqa: E402


def changed_list(count, every, offset):
    """The list with one item in `every` priced anew (offset picks which)."""
    return items_text(count, changed={c for c in range(1, count + 1) if c % every == offset})


class Watcher:
    """Head office's view as it arrives: every shop's online and jobs/last, and the moment the
    first shop's items are delivered."""

    def __init__(self, broker, first_shop):
        args = (["mosquitto_sub"] + broker.client_args("hq") + ["-v", "-t",
                "kestrolan/v1/+/jobs/last", "-t", "kestrolan/v1/+/online", "-t",
                "kestrolan/v1/%s/items" % first_shop])
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lock = threading.Lock()
        self.online = {}
        self.jobs = {}        # shop -> (time, summary)
        self.items_at = []    # times the first shop's items came
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        for line in self.process.stdout:
            now = time.monotonic()
            topic, _, payload = line.rstrip("\n").partition(" ")
            parts = topic.split("/")
            if len(parts) < 4:
                continue
            shop, leaf = parts[2], "/".join(parts[3:])
            with self.lock:
                if leaf == "online":
                    self.online[shop] = payload == "true"
                elif leaf == "jobs/last":
                    try:
                        self.jobs[shop] = (now, json.loads(payload))
                    except ValueError:
                        pass
                elif leaf == "items":
                    self.items_at.append(now)

    def job_ids(self):
        with self.lock:
            return {shop: job[1]["id"] for shop, job in self.jobs.items()}

    def done_after(self, shops, before):
        """The time each shop's job after `before[shop]` ended with every scale ok, or None."""
        with self.lock:
            times = {}
            for shop in shops:
                at, job = self.jobs.get(shop, (None, None))
                if job and job["id"] > before.get(shop, 0) and job["outcome"] == "ok" and all(
                        s["outcome"] == "ok" for s in job["scales"]):
                    times[shop] = at
            return times if len(times) == len(shops) else None

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_mb(pid, key="VmRSS"):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(key + ":"):
            return int(line.split()[1]) / 1024.0
    return 0.0


def publish(args, broker, where, path, wait):
    run = subprocess.run([os.path.join(args.bin, "kestrolan"), "chain", "publish-items"] + where +
                         ["--mqtt", broker.url, "--mqtt-password-file",
                          broker.password_file("hq"), "--wait-seconds", str(wait), path],
                         capture_output=True, text=True, timeout=wait + 60)
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shops", type=int, default=200)
    parser.add_argument("--scales", type=int, default=8)
    parser.add_argument("--items", type=int, default=10000)
    parser.add_argument("--offline", type=int, default=20)
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "linux", "bin"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench-chain"))
    parser.add_argument("--page", default=os.path.join(ROOT, "build", "linux", "chain-dashboard"))
    parser.add_argument("--shots", default=None)
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    ids = ["s%03d" % n for n in range(1, args.shops + 1)]
    figures = {"shops": args.shops, "scales_per_shop": args.scales, "items": args.items}

    broker = Broker(os.path.join(args.out, "broker"), ["hq"] + ids, websockets=True,
                    http_dir=args.page if os.path.isdir(args.page) else None)
    broker.start()
    shops = []
    watcher = None
    try:
        # Shop 1 syncs the whole list once; every other shop's scales start from copies of its
        # ledgers (a ledger names no address), so that each shop holds the list at the start.
        base = items_text(args.items)
        for n, shop_id in enumerate(ids):
            shop = Shop(args.bin, os.path.join(args.out, shop_id), shop_id, broker,
                        scales=args.scales, settle=2, address_base="127.0.%d.%d" % (38 + n // 250,
                                                                          1 + n % 250))
            shop.start_scales()
            shop.write_items(base)
            shops.append(shop)
        template = shops[0]
        began = time.monotonic()
        run = subprocess.run([os.path.join(args.bin, "kestrolan"), "sync", "--quiet"],
                             cwd=template.folder, capture_output=True, text=True, timeout=900)
        assert run.returncode == 0, run.stdout + run.stderr
        figures["one_shop_full_sync_seconds"] = round(time.monotonic() - began, 2)
        ledgers = sorted(os.listdir(os.path.join(template.folder, "kestrolanLedgers")))
        order = [open(os.path.join(template.folder, "kestrolanScales.ini")).read()]
        for shop in shops[1:]:
            folder = os.path.join(shop.folder, "kestrolanLedgers")
            os.makedirs(folder, exist_ok=True)
            for k, line in enumerate(l for l in open(os.path.join(shop.folder, "ready"))
                                     if l.startswith("scale ")):
                address, rx, tx = line.split()[1].split(":")
                source = [l for l in ledgers if l.endswith(".ledger")]
                template_line = [l for l in open(os.path.join(template.folder, "ready"))
                                 if l.startswith("scale ")][k]
                t_address, t_rx, t_tx = template_line.split()[1].split(":")
                name = "%s_%s_%s.ledger" % (t_address, t_rx, t_tx)
                assert name in source, (name, source)
                shutil.copy(os.path.join(template.folder, "kestrolanLedgers", name),
                            os.path.join(folder, "%s_%s_%s.ledger" % (address, rx, tx)))
        del order

        watcher = Watcher(broker, ids[0])
        began = time.monotonic()
        for shop in shops:
            shop.start_agent()
        wait_for(lambda: watcher.done_after(ids, {}), 600, "every shop's first job")
        figures["agents_started_and_first_job_seconds"] = round(time.monotonic() - began, 2)
        time.sleep(3)

        # One shop's sync of the change: the list with 1 % changed, to shop 1 alone.
        v1 = os.path.join(args.out, "v1.txt")
        with open(v1, "w", newline="") as f:
            f.write(changed_list(args.items, 100, 7))
        before = watcher.job_ids()
        seen = len(watcher.items_at)
        run = publish(args, broker, ["--shop", ids[0]], v1, 120)
        assert run.returncode == 0, run.stdout + run.stderr
        done = wait_for(lambda: watcher.done_after([ids[0]], before), 120, "shop 1's job")
        one = done[ids[0]] - watcher.items_at[seen]
        figures["one_shop_publish_to_last_scale_ok_seconds"] = round(one, 3)

        # The same change to every shop (shop 1 has it already and starts nothing).
        before = watcher.job_ids()
        seen = len(watcher.items_at)
        broker_cpu = cpu_seconds(broker.process.pid)
        run = publish(args, broker, ["--all"], v1, 600)
        assert run.returncode == 0, run.stdout[-3000:] + run.stderr
        others = ids[1:]
        done = wait_for(lambda: watcher.done_after(others, before), 600, "every shop's job")
        chain = max(done.values()) - watcher.items_at[seen]
        figures["chain_publish_to_last_scale_ok_seconds"] = round(chain, 3)
        figures["chain_target_seconds"] = round(1.2 * one + 2, 3)
        figures["chain_within_target"] = chain <= 1.2 * one + 2
        figures["broker_cpu_seconds_during_chain_publish"] = round(
            cpu_seconds(broker.process.pid) - broker_cpu, 2)
        figures["broker_rss_mb"] = round(memory_mb(broker.process.pid), 1)
        figures["broker_peak_rss_mb"] = round(memory_mb(broker.process.pid, "VmHWM"), 1)

        # One agent at rest.
        time.sleep(5)
        idle = shops[-1].agent.pid
        cpu = cpu_seconds(idle)
        time.sleep(30)
        figures["idle_agent_cpu_percent"] = round((cpu_seconds(idle) - cpu) / 30 * 100, 3)
        figures["idle_agent_rss_mb"] = round(memory_mb(idle), 1)
        figures["idle_agent_peak_rss_mb"] = round(memory_mb(idle, "VmHWM"), 1)
        broker_cpu = cpu_seconds(broker.process.pid)
        time.sleep(10)
        figures["idle_broker_cpu_percent"] = round(
            (cpu_seconds(broker.process.pid) - broker_cpu) / 10 * 100, 3)

        # OFFLINE shops away; another 1 % change to every shop; they come back later.
        away = shops[-args.offline:] if args.offline else []
        for shop in away:
            shop.agent.send_signal(signal.SIGTERM)
        for shop in away:
            shop.agent.wait(60)
            shop.agent = None
        wait_for(lambda: all(watcher.online.get(s.id) is False for s in away), 30, "offline")
        v2 = os.path.join(args.out, "v2.txt")
        with open(v2, "w", newline="") as f:
            f.write(changed_list(args.items, 100, 53))
        before = watcher.job_ids()
        seen = len(watcher.items_at)
        run = publish(args, broker, ["--all"], v2, 600)
        assert run.returncode == 0, run.stdout[-3000:] + run.stderr
        present = [s.id for s in shops if s not in away]
        done = wait_for(lambda: watcher.done_after(present, before), 600, "the online shops")
        figures["with_offline"] = {"offline": len(away),
                                   "publish_to_last_online_scale_ok_seconds":
                                   round(max(done.values()) - watcher.items_at[seen], 3)}
        if args.shots and broker.ws_port:
            figures["with_offline"]["screenshot"] = page_shot(broker, args, len(ids))
        began = time.monotonic()
        for shop in away:
            shop.start_agent()
        if away:
            back = wait_for(lambda: watcher.done_after([s.id for s in away], before), 600,
                            "the shops that came back")
            figures["with_offline"]["restart_to_last_returning_scale_ok_seconds"] = round(
                max(back.values()) - began, 3)
        journals = [sum(s.journal_lines()) for s in shops]
        figures["registers_journaled_min_max_per_shop"] = [min(journals), max(journals)]
    finally:
        if watcher:
            watcher.stop()
        for shop in shops:
            shop.stop()
        broker.stop()
    print(json.dumps(figures, indent=2))
    with open(os.path.join(args.out, "figures.json"), "w") as f:
        json.dump(figures, f, indent=2)


def page_shot(broker, args, count):
    import chain_page_test
    from chain_page_test import Page
    chain_page_test.OUT = args.shots  # where the page's screenshots and browser profile go
    os.makedirs(args.shots, exist_ok=True)
    page = Page("http://%s:%d/index.html" % (broker.host, broker.ws_port), 1200, 900)
    try:
        page.until("document.body.dataset.ready === 'yes'")
        page.value("""(function () { document.getElementById('password').value = %r;
            document.querySelector('#login button').click(); })()""" % broker.passwords["hq"])
        page.until("document.body.dataset.shops === '%d'" % count, 60)
        time.sleep(1)
        page.shot("chain-page-%d-shops.png" % count)
    finally:
        page.close()
    return os.path.join(args.shots, "chain-page-%d-shops.png" % count)


if __name__ == "__main__":
    main()

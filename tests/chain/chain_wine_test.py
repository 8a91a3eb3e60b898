"""The Windows build's agent and head office's command under Wine against a real mosquitto on
loopback: the agent's first sync reported, a price list from head office taken and sent, the
shop in "chain status", and the will when the agent is killed."""
import hashlib
import json
import os
import shutil
import subprocess
import time

from chain_harness import Broker, Shop, items_text, retained_json, wait_for

BIN = os.environ["KESTROLAN_BIN"]
OUT = os.environ["KESTROLAN_TEST_OUT"]
WINE = [os.environ.get("KESTROLAN_WINE", "/usr/lib/wine/wine64")]


def test_the_windows_agent_does_what_a_linux_one_does():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    broker = Broker(os.path.join(OUT, "broker"), ["hq"])
    broker.start()
    shop = Shop(BIN, os.path.join(OUT, "w1"), "w1", broker, address_base="127.0.37.61",
                keepalive=5, runner=WINE)
    try:
        shop.start_scales()
        shop.write_items(items_text(12))
        shop.start_agent()
        first = wait_for(lambda: retained_json(broker, "w1", "jobs/last"), 90, "the first job")
        assert first["outcome"] == "ok", first
        assert retained_json(broker, "w1", "online") is True

        changed = os.path.join(OUT, "changed.txt")
        with open(changed, "w", newline="") as f:
            f.write(items_text(12, changed={4, 9}))
        run = subprocess.run(WINE + [os.path.join(BIN, "kestrolan.exe"), "chain",
                                     "publish-items", "--shop", "w1", "--mqtt", broker.url,
                                     "--mqtt-password-file", broker.password_file("hq"),
                                     changed], capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stdout + run.stderr
        status = json.loads(run.stdout)
        assert status["sha256"] == hashlib.sha256(open(changed, "rb").read()).hexdigest()
        job = wait_for(lambda: (lambda j: j if j and j["id"] > first["id"] else None)(
            retained_json(broker, "w1", "jobs/last")), 90, "the job of the new list")
        assert job["outcome"] == "ok" and job["reason"] == "items from head office", job
        assert shop.journal_lines() == [14, 14]
        assert shop.items() == open(changed, newline="").read()

        run = subprocess.run(WINE + [os.path.join(BIN, "kestrolan.exe"), "chain", "status",
                                     "--json", "--mqtt", broker.url, "--mqtt-password-file",
                                     broker.password_file("hq")],
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stdout + run.stderr
        (line,) = json.loads(run.stdout)["shops"]
        assert line["shop"] == "w1" and line["online"] and line["ok"] == 2, line

        # TLS through the OpenSSL built into the Windows program, with the chain's own CA.
        secure = Broker(os.path.join(OUT, "secure"), ["hq"], tls=True)
        secure.start()
        try:
            run = subprocess.run(WINE + [os.path.join(BIN, "kestrolan.exe"), "chain", "status",
                                         "--mqtt", secure.url, "--mqtt-ca", secure.ca,
                                         "--mqtt-password-file", secure.password_file("hq")],
                                 capture_output=True, text=True, timeout=120)
            assert run.returncode == 0 and "0 shops" in run.stdout, run.stdout + run.stderr
            run = subprocess.run(WINE + [os.path.join(BIN, "kestrolan.exe"), "chain", "status",
                                         "--mqtt", secure.url,
                                         "--mqtt-password-file", secure.password_file("hq")],
                                 capture_output=True, text=True, timeout=120)
            assert run.returncode == 1, run.stdout + run.stderr
        finally:
            secure.stop()

        shop.kill_agent()
        killed = time.monotonic()
        wait_for(lambda: retained_json(broker, "w1", "online") is False, 30, "online false")
        assert time.monotonic() - killed <= 3 * 5
    finally:
        shop.stop()
        broker.stop()

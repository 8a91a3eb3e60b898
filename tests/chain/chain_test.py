"""The chain end to end: a real mosquitto on loopback with the shipped access list, shops'
agents with simulated scales, head office's commands and mosquitto's own clients."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import time

import pytest

from chain_harness import Broker, Shop, items_text, retained_json, wait_for

BIN = os.environ.get("KESTROLAN_BIN", os.path.join(os.getcwd(), "bin"))
OUT = os.environ.get("KESTROLAN_TEST_OUT", os.path.join(os.getcwd(), "chain_e2e"))


@pytest.fixture
def place(request):
    folder = os.path.join(OUT, request.node.name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    started = []
    yield folder, started
    for thing in reversed(started):
        thing.stop()


def start_broker(place, **options):
    folder, started = place
    broker = Broker(os.path.join(folder, "broker"), ["hq"], **options)
    broker.start()
    started.append(broker)
    return broker


def start_shop(place, broker, number, items, **options):
    folder, started = place
    shop = Shop(BIN, os.path.join(folder, "s%d" % number), "s%d" % number, broker,
                address_base="127.0.37.%d" % (10 + number), **options)
    started.append(shop)
    shop.start_scales()
    shop.write_items(items)
    shop.start_agent()
    return shop


def hq(broker, action, *arguments, timeout=90):
    """kestrolan chain ACTION as head office; the arguments given win over the defaults."""
    return subprocess.run([os.path.join(BIN, "kestrolan"), "chain", action, "--mqtt", broker.url,
                           "--mqtt-password-file", broker.password_file("hq")] + list(arguments),
                          capture_output=True, text=True, timeout=timeout)


def last_job(broker, shop):
    return retained_json(broker, shop.id, "jobs/last") or {}


def wait_job_after(broker, shop, after_id, seconds=60):
    def done():
        job = last_job(broker, shop)
        return job if job.get("id", 0) > after_id else None
    return wait_for(done, seconds, "a job of %s after job %d" % (shop.id, after_id))


def test_items_to_several_shops_reach_every_scale_and_the_same_list_twice_starts_nothing(place):
    broker = start_broker(place)
    shops = [start_shop(place, broker, n, items_text(30)) for n in (1, 2, 3)]
    first = {s.id: wait_job_after(broker, s, 0) for s in shops}
    for shop in shops:
        assert first[shop.id]["outcome"] == "ok", first[shop.id]
        assert shop.journal_lines() == [30, 30]

    changed = os.path.join(place[0], "changed.txt")
    with open(changed, "w", newline="") as f:
        f.write(items_text(30, changed={7}))
    run = hq(broker, "publish-items", "--all", changed)
    assert run.returncode == 0, run.stdout + run.stderr
    sha = hashlib.sha256(open(changed, "rb").read()).hexdigest()
    assert "%s to 3 shops: 3 accepted" % sha in run.stdout, run.stdout
    for shop in shops:
        assert "%s accepted, job %d" % (shop.id.ljust(20), first[shop.id]["id"] + 1) in run.stdout
    for shop in shops:
        job = wait_job_after(broker, shop, first[shop.id]["id"])
        assert job["outcome"] == "ok" and job["reason"] == "items from head office", job
        assert [s["outcome"] for s in job["scales"]] == ["ok", "ok"], job
        assert shop.journal_lines() == [31, 31], "only the changed item goes out"
        assert shop.items() == open(changed, newline="").read()
        # Retained for each shop: online, and its state with every scale ok and nothing behind.
        assert retained_json(broker, shop.id, "online") is True
        state = wait_for(lambda: (lambda s: s if s and not s["running"] and all(
            x["items_behind"] == 0 for x in s["scales"]) else None)(
            retained_json(broker, shop.id, "state")), 10, "the state of " + shop.id)
        assert [x["last_outcome"] for x in state["scales"]] == ["ok", "ok"]

    status = hq(broker, "status", "--json")
    assert status.returncode == 0, status.stdout + status.stderr
    lines = {s["shop"]: s for s in json.loads(status.stdout)["shops"]}
    assert sorted(lines) == ["s1", "s2", "s3"]
    for line in lines.values():
        assert line["online"] and line["ok"] == 2 and line["failed"] == 0 and not line["failing"]

    # The same list again: the shop answers as before and starts no job.
    before = last_job(broker, shops[0])["id"]
    run = hq(broker, "publish-items", "--shop", "s1", changed)
    assert run.returncode == 0, run.stdout + run.stderr
    status = json.loads(run.stdout)
    assert status["status"] == "accepted" and status["sha256"] == sha, status
    assert status["job"] == before and status["outcome"] == "ok", status
    time.sleep(2)
    assert last_job(broker, shops[0])["id"] == before
    assert shops[0].journal_lines() == [31, 31]

    # A sync asked by head office, of one shop and of all.
    before = last_job(broker, shops[1])["id"]
    run = hq(broker, "sync", "--shop", "s2")
    assert run.returncode == 0, run.stderr
    job = wait_job_after(broker, shops[1], before)
    assert job["reason"] == "head office"
    run = hq(broker, "sync", "--all")
    assert run.returncode == 0 and "asked of 3 shops" in run.stdout, run.stdout + run.stderr


def test_bad_payloads_are_refused_with_a_status_and_nothing_is_sent(place):
    broker = start_broker(place)
    shop = start_shop(place, broker, 1, items_text(10))
    first = wait_job_after(broker, shop, 0)
    good = shop.items()
    content = items_text(10, changed={3})
    sha = hashlib.sha256(content.encode()).hexdigest()
    # An item code of more than six digits is an error of the check.
    bad_items = content + "1234567,1,1.00,TOO LONG,1,3,,0,0,0,\r\n"
    cases = [
        (json.dumps({"format": 1, "sha256": "0" * 64, "content": content}), "does not match"),
        ("{this is not json", "not a JSON object"),
        (json.dumps({"format": 1, "sha256": hashlib.sha256(bad_items.encode()).hexdigest(),
                     "content": bad_items}), "the check found errors"),
        (json.dumps({"format": 2, "sha256": sha, "content": content}), "format 1"),
        (b"{" + b" " * (20 * 1024 * 1024) + b"}", "too large"),
    ]
    topic = "kestrolan/v1/s1/items"
    for payload, reason in cases:
        sent = broker.publish("hq", topic, payload, retain=True)
        assert sent.returncode == 0, sent.stderr

        def refused():
            status = retained_json(broker, "s1", "items/status")
            return status if status and reason in status.get("reason", "") else None
        status = wait_for(refused, 20, "the refusal: " + reason)
        assert status["status"] == "refused", status
        if reason == "the check found errors":
            assert status["errors"] >= 1 and status["findings"], status
    assert shop.items() == good
    assert not [n for n in os.listdir(shop.folder) if n.endswith((".incoming", ".tmp"))]
    assert last_job(broker, shop)["id"] == first["id"]
    assert shop.journal_lines() == [10, 10]

    # Head office's command checks the file first and publishes nothing with errors.
    path = os.path.join(place[0], "bad.txt")
    with open(path, "w", newline="") as f:
        f.write(bad_items)
    run = hq(broker, "publish-items", "--shop", "s1", path)
    assert run.returncode == 2 and "not published" in run.stderr, run.stdout + run.stderr
    assert "TOO LONG" not in broker.retained("hq", topic, 1).get(topic, "")


def test_a_shop_reads_and_writes_only_its_own_topics(place):
    broker = start_broker(place)
    for user in ("s1", "s2"):
        broker.add_user(user)
    broker.publish("hq", "kestrolan/v1/s2/items", "price list of s2", retain=True)
    broker.publish("s2", "kestrolan/v1/s2/state", "state of s2", retain=True)
    assert broker.retained("s2", "kestrolan/v1/s2/items", 1) == {
        "kestrolan/v1/s2/items": "price list of s2"}
    # s1 sees nothing of s2's items, not even through a wildcard.
    assert broker.retained("s1", "kestrolan/v1/s2/items", 1) == {}
    assert broker.retained("s1", "kestrolan/v1/#", 1) == {}
    # Its writes to s2's state and items, and to its own items, are dropped by the broker.
    broker.publish("s1", "kestrolan/v1/s2/state", "forged", retain=True)
    broker.publish("s1", "kestrolan/v1/s2/items", "forged", retain=True)
    broker.publish("s1", "kestrolan/v1/s1/items", "forged", retain=True)
    seen = broker.retained("hq", "kestrolan/v1/#", 1)
    assert seen == {"kestrolan/v1/s2/items": "price list of s2",
                    "kestrolan/v1/s2/state": "state of s2"}, seen


def test_a_killed_agent_goes_offline_within_three_keepalives_and_back_online(place):
    broker = start_broker(place)
    shop = start_shop(place, broker, 1, items_text(5), keepalive=5)
    wait_job_after(broker, shop, 0)
    assert retained_json(broker, "s1", "online") is True
    shop.kill_agent()
    killed = time.monotonic()
    wait_for(lambda: retained_json(broker, "s1", "online") is False, 20, "online false")
    assert time.monotonic() - killed <= 3 * 5
    # A password file that others may read is refused; the INI's [config] gives the options.
    password = os.path.join(shop.folder, "mqtt.password")
    os.chmod(password, 0o644)
    shop.start_agent(wait=False)
    assert shop.agent.wait(30) == 2 and "may be read by others" in shop.log()
    os.chmod(password, 0o600)
    shop.start_agent(through_ini=True)
    wait_for(lambda: retained_json(broker, "s1", "online") is True, 10, "online true")
    # A clean stop says offline at once.
    shop.agent.send_signal(signal.SIGTERM)
    shop.agent.wait(20)
    assert retained_json(broker, "s1", "online") is False


def test_the_broker_restarted_mid_job_the_job_ends_and_every_shop_converges(place):
    broker = start_broker(place)
    shops = [start_shop(place, broker, n, items_text(20)) for n in (1, 2)]
    first = {s.id: wait_job_after(broker, s, 0) for s in shops}
    big = os.path.join(place[0], "big.txt")
    with open(big, "w", newline="") as f:
        f.write(items_text(6000, start=100))
    # The running job's events, each message's time (the payloads are read by a second client).
    stamps = subprocess.Popen(["mosquitto_sub"] + broker.client_args("hq") +
                              ["-t", "kestrolan/v1/s1/events", "-F", "%U"],
                              stdout=subprocess.PIPE, text=True)
    # The job's first events (queued, started, each scale connecting) come before its progress:
    # thirty are enough to hold progress also where the job starts slowly.
    sample = subprocess.Popen(["mosquitto_sub"] + broker.client_args("hq") +
                              ["-t", "kestrolan/v1/s1/events", "-C", "30", "-W", "30"],
                              stdout=subprocess.PIPE, text=True)
    for shop in shops:
        run = hq(broker, "publish-items", "--shop", shop.id, big)
        assert run.returncode == 0, run.stdout + run.stderr
    time.sleep(3)
    stamps.terminate()
    times = [float(t) for t in stamps.communicate()[0].split()]
    assert len(times) >= 10, times
    # At most ten messages in any second.
    assert max(sum(1 for u in times if t <= u < t + 1) for t in times) <= 10, times
    text = sample.communicate(timeout=40)[0]
    assert "event: progress\ndata: {" in text and '"done":' in text, text[:500]
    broker.stop()  # the retained topics go with it (no persistence here)
    time.sleep(2)
    broker.start()
    for shop in shops:
        job = wait_job_after(broker, shop, first[shop.id]["id"], 120)
        assert job["outcome"] == "ok", job
        assert shop.journal_lines() == [6020, 6020]
        assert retained_json(broker, shop.id, "online") is True

        def converged():
            state = retained_json(broker, shop.id, "state")
            return state and not state["running"] and all(
                s["last_outcome"] == "ok" and s["items_behind"] == 0 for s in state["scales"])
        wait_for(converged, 15, "the state of %s after the restart" % shop.id)


def test_over_tls_with_the_chains_ca_and_never_without_it(place):
    broker = start_broker(place, tls=True)
    shop = start_shop(place, broker, 1, items_text(5))
    job = wait_job_after(broker, shop, 0)
    assert job["outcome"] == "ok"
    run = hq(broker, "status", "--json", "--mqtt-ca", broker.ca)
    assert run.returncode == 0, run.stdout + run.stderr
    assert [s["shop"] for s in json.loads(run.stdout)["shops"]] == ["s1"]
    # The system's store does not know the chain's CA: the connection is refused.
    run = hq(broker, "status")
    assert run.returncode == 1 and "s1" not in run.stdout, run.stdout + run.stderr
    # Plain MQTT to the TLS port does not get through either.
    run = hq(broker, "status", "--mqtt", broker.url.replace("mqtts://", "mqtt://"))
    assert run.returncode == 1, run.stdout + run.stderr

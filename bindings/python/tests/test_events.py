"""Events, cancel, the report and the version through the Python binding, against simulated
scales: a host that draws its own progress from the events sees what the scales journaled."""
import re
import threading

import pytest

import kestrolan


class Progress:
    """What a host keeps from the events: the kinds in order, and done of total per scale."""

    def __init__(self):
        self.lock = threading.Lock()
        self.events = []
        self.scales = {}

    def __call__(self, event):
        with self.lock:
            self.events.append(event)
            if event.scale_index >= 0:
                self.scales[event.scale_index] = (event.done, event.total)

    def kinds(self, scale):
        return [e.kind for e in self.events if e.scale_index == scale]


@pytest.fixture
def handler():
    progress = Progress()
    kestrolan.set_event_callback(progress)
    yield progress
    kestrolan.set_event_callback(None)


REGISTERS = ["L1LINE%04d" % i for i in range(120)]


def test_a_host_follows_the_job_and_the_report_matches_the_journals(farm, handler):
    f = farm()
    assert kestrolan.registers_send(f.scales(), REGISTERS).ok
    events = handler.events
    assert (events[0].kind, events[-1].kind) == ("job_started", "job_finished")
    assert not events[-1].cancelled
    for scale, (address, _, _, _) in enumerate(f.endpoints):
        kinds = handler.kinds(scale)
        # Each step once, in order, with progress between connected and finished.
        assert [k for k in kinds if k != "progress"] == ["connecting", "connected",
                                                         "scale_finished"]
        assert kinds.index("connected") < kinds.index("progress") < kinds.index("scale_finished")
        assert handler.scales[scale] == (len(REGISTERS), len(REGISTERS))
        finished = [e for e in events if e.scale_index == scale and e.kind == "scale_finished"]
        assert (finished[0].outcome, finished[0].ip_address) == ("ok", address)
    report = kestrolan.last_report()
    assert (report["entry_point"], report["result"], report["cancelled"]) == (
        "RegistersSend", "OK", False)
    accepted = [s["accepted"] for s in report["scales"]]
    assert accepted == [len(f.journal(0)), len(f.journal(1))] == [len(REGISTERS)] * 2
    assert [s["outcome"] for s in report["scales"]] == ["ok", "ok"]


def test_cancel_from_the_handler_stops_the_job(farm):
    f = farm()
    asked = []
    once = threading.Lock()  # both scales' workers may see their first progress at once

    def stop_at_first_progress(event):
        if event.kind == "progress" and once.acquire(blocking=False):
            asked.append(kestrolan.cancel())

    kestrolan.set_event_callback(stop_at_first_progress)
    try:
        result = kestrolan.registers_send(f.scales(), ["L1LINE%04d" % i for i in range(2000)])
    finally:
        kestrolan.set_event_callback(None)
    assert asked == [True]
    # Both scales failed short of their registers and the report says why.
    assert sorted(result.failed) == sorted(a for (a, _, _, _) in f.endpoints)
    report = kestrolan.last_report()
    assert report["cancelled"] is True
    for scale, entry in enumerate(report["scales"]):
        assert entry["outcome"] == "cancelled"
        assert entry["accepted"] == len(f.journal(scale)) < 2000
    # No job runs now: there is nothing to cancel.
    assert kestrolan.cancel() is False


def test_a_handler_set_to_none_hears_nothing_and_the_version_reads(farm):
    f = farm()
    heard = []
    kestrolan.set_event_callback(heard.append)
    kestrolan.set_event_callback(None)
    assert kestrolan.registers_send(f.scales()[:1], ["L1A"]).ok
    assert heard == []
    assert re.fullmatch(r"\d+\.\d+\.\d+\.\d+", kestrolan.version())


def test_a_send_from_the_handler_is_refused_at_once_and_the_job_goes_on(farm):
    f = farm()
    refused = []
    once = threading.Lock()  # both scales' workers may see their first progress at once
    unreached = [kestrolan.Scale("127.0.77.220", rx_port=1, tx_port=1),
                 kestrolan.Scale("127.0.77.221", rx_port=1, tx_port=1)]

    def send_from_the_handler(event):
        if event.kind == "progress" and once.acquire(blocking=False):
            refused.append(kestrolan.registers_send(unreached, ["L1INNER"]))

    kestrolan.set_event_callback(send_from_the_handler)
    try:
        result = kestrolan.registers_send(f.scales(), REGISTERS)
    finally:
        kestrolan.set_event_callback(None)
    assert result.ok and result.report.entry_point == "RegistersSend"
    assert [s.accepted for s in result.report.scales] == [len(REGISTERS)] * 2
    (inner,) = refused
    assert inner.failed == ["127.0.77.220", "127.0.77.221"]
    assert [s.outcome for s in inner.report.scales] == [kestrolan.Outcome.NOT_STARTED] * 2
    assert inner.report.error
    assert all(b"INNER" not in frame for frame in f.journal(0) + f.journal(1))

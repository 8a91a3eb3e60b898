"""Ctrl-C inside cancel_on_sigint() or cancel_on_signals(), and a SIGTERM inside
cancel_on_signals(): a running job is cancelled and keeps its result, whether it runs on the
main thread or on a thread the main thread joins, and a cancelled sync records what each scale
accepted; with no job running, Ctrl-C is an ordinary KeyboardInterrupt and a SIGTERM ends the
process as it would outside. The signal is sent by the process to itself from the event handler,
which holds the job until the signal has asked it to stop, so the job cannot end first."""
import os
import signal
import subprocess
import sys
import threading

import pytest

import kestrolan
from conftest import write_shop
from kestrolan import Format, Outcome

REGISTERS = ["L1LINE%04d" % i for i in range(2000)]


@pytest.fixture
def signal_at_first_progress():
    """Sends state["number"] (SIGINT unless set) at the first progress event of the next job,
    once state["sigint"] holds the block's canceller, and waits for the cancel."""
    state = {"sigint": None, "number": signal.SIGINT}
    once = threading.Lock()  # both scales' workers may see their first progress at once

    def handler(event):
        canceller = state["sigint"]
        if event.kind == "progress" and canceller is not None and once.acquire(blocking=False):
            os.kill(os.getpid(), state["number"])
            assert canceller.cancelling.wait(10), "the signal did not ask the job to stop"

    kestrolan.set_event_callback(handler)
    yield state
    kestrolan.set_event_callback(None)


def send_on_main_thread(scales):
    return kestrolan.registers_send(scales, REGISTERS)


def send_on_a_joined_thread(scales):
    results = []
    sender = threading.Thread(target=lambda: results.append(
        kestrolan.registers_send(scales, REGISTERS)))
    sender.start()
    sender.join()
    return results[0]


@pytest.mark.parametrize("block", [kestrolan.cancel_on_sigint, kestrolan.cancel_on_signals])
@pytest.mark.parametrize("send", [send_on_main_thread, send_on_a_joined_thread])
def test_ctrl_c_cancels_the_running_job_and_keeps_its_result(farm, signal_at_first_progress,
                                                             send, block):
    f = farm()
    previous = signal.getsignal(signal.SIGINT)
    with block() as ctrl_c:
        signal_at_first_progress["sigint"] = ctrl_c
        result = send(f.scales())
    assert signal.getsignal(signal.SIGINT) is previous
    assert (ctrl_c.interrupted, ctrl_c.cancelled_jobs, ctrl_c.signal) == (True, 1, signal.SIGINT)
    assert sorted(result.failed) == sorted(a for (a, _, _, _) in f.endpoints)
    assert result.report.cancelled
    for n, scale in enumerate(result.report.scales):
        assert scale.outcome == kestrolan.Outcome.CANCELLED
        assert scale.accepted == len(f.journal(n)) < len(REGISTERS)


@pytest.mark.parametrize("block", [kestrolan.cancel_on_sigint, kestrolan.cancel_on_signals])
def test_ctrl_c_with_no_job_running_is_a_keyboard_interrupt(block):
    with pytest.raises(KeyboardInterrupt):
        with block() as ctrl_c:
            os.kill(os.getpid(), signal.SIGINT)
            # The handler runs at the latest when this thread waits.
            threading.Event().wait(10)
    assert not ctrl_c.interrupted


def test_only_the_main_thread_may_enter():
    errors = []

    def enter():
        try:
            with kestrolan.cancel_on_sigint():
                pass
        except RuntimeError as error:
            errors.append(error)

    thread = threading.Thread(target=enter)
    thread.start()
    thread.join()
    assert len(errors) == 1


def test_sigterm_mid_sync_cancels_it_and_the_ledger_keeps_what_was_accepted(
        farm, tmp_path, signal_at_first_progress):
    items = 400
    f = farm()
    ini, items_file = write_shop(str(tmp_path / "shop"), f.endpoints, "".join(
        "%d,1,1.00,ITEM %d,1,1,01/01/2025,0,0,0,\r\n" % (n, n) for n in range(5000, 5000 + items)),
        "kestrolanItems.txt")
    previous = signal.getsignal(signal.SIGTERM)
    signal_at_first_progress["number"] = signal.SIGTERM
    with kestrolan.cancel_on_signals() as stop:
        signal_at_first_progress["sigint"] = stop
        cancelled = kestrolan.data_sync_files(ini, items_file, Format.ITEMS)
    assert signal.getsignal(signal.SIGTERM) is previous
    assert (stop.interrupted, stop.signal) == (True, signal.SIGTERM)
    assert cancelled.report.cancelled
    accepted = [s.accepted for s in cancelled.report.scales]
    assert all(s.outcome == Outcome.CANCELLED for s in cancelled.report.scales)
    assert all(0 < a < items for a in accepted), accepted
    # What each scale accepted is in its ledger: the next sync sends it only the rest.
    plan = kestrolan.data_sync_plan(ini, items_file, Format.ITEMS)
    assert [s.to_send for s in plan.scales] == [items - a for a in accepted]
    rest = kestrolan.data_sync_files(ini, items_file, Format.ITEMS)
    assert rest.ok and [s.sent for s in rest.report.scales] == [items - a for a in accepted]
    assert [len(f.journal(n)) for n in (0, 1)] == [items] * 2


@pytest.mark.parametrize("number, before, ends", [
    (signal.SIGTERM, "", True), (signal.SIGINT, "", True),
    # A signal the host ignored before the block stays ignored when no job takes it.
    (signal.SIGTERM, "signal.signal(%d, signal.SIG_IGN)", False),
    (signal.SIGINT, "signal.signal(%d, signal.SIG_IGN)", False)])
def test_a_signal_with_no_job_running_does_what_it_did_outside(number, before, ends):
    # In a process of its own: a SIGTERM outside a job ends it by that signal, as before the
    # block; a Ctrl-C is a KeyboardInterrupt, which Python ends by SIGINT when nothing takes it.
    program = ("import os, signal, threading, kestrolan\n"
               + (before % number if before else "") + "\n"
               "with kestrolan.cancel_on_signals():\n"
               "    os.kill(os.getpid(), %d)\n"
               "    threading.Event().wait(1 if %r else 10)\n"
               "print('survived')\n" % (number, bool(before)))
    root = os.path.dirname(os.path.dirname(os.path.abspath(kestrolan.__file__)))
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, timeout=30,
                          env=dict(os.environ, PYTHONPATH=root))
    if not ends:
        assert (done.returncode, done.stdout) == (0, b"survived\n"), done.stderr
        return
    assert done.returncode == -number, done.stderr
    assert b"survived" not in done.stdout
    if number == signal.SIGINT:
        assert b"KeyboardInterrupt" in done.stderr

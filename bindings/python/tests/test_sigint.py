"""Ctrl-C inside cancel_on_sigint(): a running job is cancelled and keeps its result, whether
it runs on the main thread or on a thread the main thread joins; with no job running, Ctrl-C is
an ordinary KeyboardInterrupt. The SIGINT is sent by the process to itself from the event
handler, which holds the job until Ctrl-C has asked it to stop, so the job cannot end first."""
import os
import signal
import threading

import pytest

import kestrolan

REGISTERS = ["L1LINE%04d" % i for i in range(2000)]


@pytest.fixture
def ctrl_c_at_first_progress():
    """Sends SIGINT at the first progress event of the next job, and waits for the cancel."""
    state = {"sigint": None}
    once = threading.Lock()  # both scales' workers may see their first progress at once

    def handler(event):
        ctrl_c = state["sigint"]
        if event.kind == "progress" and ctrl_c is not None and once.acquire(blocking=False):
            os.kill(os.getpid(), signal.SIGINT)
            assert ctrl_c.cancelling.wait(10), "Ctrl-C did not ask the job to stop"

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


@pytest.mark.parametrize("send", [send_on_main_thread, send_on_a_joined_thread])
def test_ctrl_c_cancels_the_running_job_and_keeps_its_result(farm, ctrl_c_at_first_progress,
                                                             send):
    f = farm()
    previous = signal.getsignal(signal.SIGINT)
    with kestrolan.cancel_on_sigint() as ctrl_c:
        ctrl_c_at_first_progress["sigint"] = ctrl_c
        result = send(f.scales())
    assert signal.getsignal(signal.SIGINT) is previous
    assert (ctrl_c.interrupted, ctrl_c.cancelled_jobs) == (True, 1)
    assert sorted(result.failed) == sorted(a for (a, _, _, _) in f.endpoints)
    assert result.report.cancelled
    for n, scale in enumerate(result.report.scales):
        assert scale.outcome == kestrolan.Outcome.CANCELLED
        assert scale.accepted == len(f.journal(n)) < len(REGISTERS)


def test_ctrl_c_with_no_job_running_is_a_keyboard_interrupt():
    with pytest.raises(KeyboardInterrupt):
        with kestrolan.cancel_on_sigint() as ctrl_c:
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

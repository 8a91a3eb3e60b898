"""Ctrl-C and a service stop during a send job.

A send call runs the whole job inside the library, and Python runs its signal handlers only
between its own instructions: a Ctrl-C on the thread that sends is seen when the job has ended,
and the KeyboardInterrupt it raises then loses the job's result; a SIGTERM (a service stop, a
container's shutdown) ends the process at once, mid-job, with nothing recorded. A job on another
thread that the main thread joins is cut short when the interpreter exits. cancel_on_signals()
makes SIGINT and SIGTERM (or the signals it is given) cancel the running job instead: a watcher
thread wakes on the signal (signal.set_wakeup_fd) and calls KestrolanCancel at once; the job
stops cleanly, its call returns its result and its report, and a sync records what each scale
accepted before it stopped (its ledger is written as the job ends), so the next sync sends only
the rest. The host decides what to do next, knowing which signal came.

    with kestrolan.cancel_on_signals() as stop:
        result = kestrolan.data_sync_files(ini, items, kestrolan.Format.EXTENDED_ITEMS)
    if stop.interrupted:
        ...  # result is the cancelled job's; stop.signal is SIGINT or SIGTERM

A signal while no job runs does what it did outside the block: Ctrl-C is an ordinary
KeyboardInterrupt, a SIGTERM ends the process as before (nothing is lost then, and a host in a
loop of jobs can still be stopped between them). cancel_on_sigint() is the same for SIGINT alone.
"""
import os
import signal
import socket
import sys
import threading
from types import FrameType, TracebackType
from typing import Any, Dict, Iterable, List, Optional, Tuple, Type

from .native import load

# A byte that no signal has, written to end the watcher.
_STOP = b"\0"
# How long the handler waits for the watcher's answer to one signal: the watcher only calls
# KestrolanCancel, which returns at once; the limit only bounds a watcher that was stopped.
_ANSWER_SECONDS = 5.0


def _write_byte(fd: int, byte: int) -> None:
    if sys.platform == "win32":  # a wakeup fd is a socket there
        other = socket.socket(fileno=fd)
        try:
            other.send(bytes([byte]))
        finally:
            other.detach()
    else:
        os.write(fd, bytes([byte]))


class SignalCancel:
    """What happened to the signals inside a cancel_on_signals() block."""

    def __init__(self, signals: Iterable[int] = (signal.SIGINT, signal.SIGTERM)) -> None:
        self.signals: Tuple[int, ...] = tuple(signals)
        self.interrupted = False  # a signal came while a job ran
        self.signal: Optional[int] = None  # the last signal that asked a job to stop
        self.cancelled_jobs = 0  # jobs that a signal asked to stop
        # Set as soon as a signal has asked a running job to stop, while that job still ends: a
        # host's other threads may wait on it (to say "cancelling..." at once).
        self.cancelling = threading.Event()
        self._answers: List[bool] = []
        self._answered = threading.Condition()
        self._signals_seen = 0
        self._reader: Optional[socket.socket] = None
        self._writer: Optional[socket.socket] = None
        self._watcher: Optional[threading.Thread] = None
        self._previous_handlers: Dict[int, Any] = {}
        self._previous_wakeup = -1

    def __enter__(self) -> "SignalCancel":
        if threading.current_thread() is not threading.main_thread():
            raise RuntimeError("cancel_on_signals() works on the main thread only: Python runs "
                               "signal handlers there")
        load()
        # A socket pair, not a pipe: Windows takes only a socket as the wakeup fd.
        self._reader, self._writer = socket.socketpair()
        self._writer.setblocking(False)
        self._watcher = threading.Thread(target=self._watch, name="kestrolan-signals",
                                         daemon=True)
        self._watcher.start()
        self._previous_wakeup = signal.set_wakeup_fd(self._writer.fileno(),
                                                     warn_on_full_buffer=False)
        try:
            for number in self.signals:
                self._previous_handlers[number] = signal.signal(number, self._handle)
        except BaseException:
            # A signal that cannot be handled (a number the system does not have): the block
            # does not start, and what it had set is undone.
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        for number, previous in self._previous_handlers.items():
            signal.signal(number, previous)
        signal.set_wakeup_fd(self._previous_wakeup)
        assert self._reader is not None and self._writer is not None
        self._writer.send(_STOP)
        if self._watcher is not None:
            self._watcher.join(_ANSWER_SECONDS)
        self._writer.close()
        self._reader.close()

    def _watch(self) -> None:
        library = load()
        assert self._reader is not None
        while True:
            data = self._reader.recv(64)
            if not data:
                return
            for byte in data:
                if byte == _STOP[0]:
                    return
                if self._previous_wakeup >= 0:
                    try:  # the wakeup fd that was set before this block still hears of it
                        _write_byte(self._previous_wakeup, byte)
                    except OSError:
                        pass
                if byte not in self.signals:
                    continue
                asked = library.KestrolanCancel() == 1
                if asked:
                    self.cancelling.set()
                with self._answered:
                    self._answers.append(asked)
                    self._answered.notify_all()

    def _handle(self, number: int, frame: Optional[FrameType]) -> None:
        # Runs on the main thread, after the watcher has seen the same signal or soon; its
        # answer says whether a job was running to take the signal.
        with self._answered:
            seen = self._signals_seen
            self._answered.wait_for(lambda: len(self._answers) > seen, _ANSWER_SECONDS)
            # Signals that came together may reach this handler once: any of them that found
            # a job counts.
            asked = any(self._answers[seen:])
            self._signals_seen = len(self._answers)
        if asked:
            self.interrupted = True
            self.signal = number
            self.cancelled_jobs += 1
            return
        self._as_outside(number, frame)

    def _as_outside(self, number: int, frame: Optional[FrameType]) -> None:
        """No job took the signal: it does what it did before the block."""
        previous = self._previous_handlers.get(number)
        if callable(previous):
            # Python's own SIGINT handler among them: it raises KeyboardInterrupt.
            previous(number, frame)
        elif previous != signal.SIG_IGN:
            # The default action (for SIGTERM: the process ends, as it would have).
            signal.signal(number, signal.SIG_DFL)
            try:
                signal.raise_signal(number)
            finally:
                signal.signal(number, self._handle)


class SigintCancel(SignalCancel):
    """What happened to Ctrl-C inside a cancel_on_sigint() block."""

    def __init__(self) -> None:
        super().__init__((signal.SIGINT,))


def cancel_on_signals(*signals: int) -> SignalCancel:
    """A context manager in which SIGINT and SIGTERM (or the signals named) cancel the running
    send job, keeping its result and, for a sync, the record of what each scale accepted,
    instead of ending the host after or in the middle of the job. Enter it on the main thread."""
    return SignalCancel(signals) if signals else SignalCancel()


def cancel_on_sigint() -> SigintCancel:
    """A context manager in which Ctrl-C (SIGINT) cancels the running send job, keeping its
    result, instead of raising KeyboardInterrupt after the job. Enter it on the main thread."""
    return SigintCancel()

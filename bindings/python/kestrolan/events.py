"""Events of the send jobs, cancel, and the report of the last job."""
import ctypes
import json
import threading
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional

from .enums import EventKind, Outcome
from .fields import ENCODING
from .native import EVENT_CALLBACK, load
from .records import KestrolanScaleReport
from .reports import Report


@dataclass(frozen=True)
class Event:
    """One event of a send job, copied out of the library's record."""

    kind: EventKind  # compares equal to its word: "job_started", "progress", ...
    scale_index: int  # index into the job's scales; -1 for job events
    master_address: int
    ip_address: Optional[str]  # None for job events
    done: int  # registers or image chunks accepted so far
    total: int  # what the scale is to receive
    code: int  # see outcome; retry, reconnect, passed_over: the communication library's answer

    @property
    def outcome(self) -> Optional[Outcome]:
        """scale_finished: the scale's outcome, else None."""
        if self.kind != EventKind.SCALE_FINISHED:
            return None
        return Outcome.from_code(self.code)

    @property
    def cancelled(self) -> bool:
        """job_finished: whether the job was asked to stop."""
        return self.kind == EventKind.JOB_FINISHED and self.code != 0


Handler = Callable[[Event], None]

# The one C callback that the library ever holds: it lives as long as the module, so a job
# that read it at its start can never call into freed memory, whatever the host sets later.
_event_handler: Optional[Handler] = None
_in_handler = threading.local()


def in_handler() -> bool:
    """Whether the calling thread is running the host's event handler."""
    return bool(getattr(_in_handler, "active", False))


def _dispatch(record: Any, _user: Any) -> None:
    handler = _event_handler
    if handler is None:
        return
    e = record.contents
    kind = EventKind.from_code(e.kind)
    if kind is None:  # a kind of a later library: this package has nothing to say about it
        return
    _in_handler.active = True
    try:
        handler(Event(kind, e.scaleIndex, e.masterAddress,
                      e.ipAddress.decode(ENCODING, "replace") if e.ipAddress else None,
                      e.done, e.total, e.code))
    finally:
        _in_handler.active = False


_dispatch_callback = EVENT_CALLBACK(_dispatch)
_NO_CALLBACK = EVENT_CALLBACK(0)  # the null pointer: no callback


def set_event_callback(handler: Optional[Handler]) -> None:
    """Calls handler(event) for every event of the send jobs that start from now on; None
    removes it. Scale events come on the library's worker threads (one per scale, possibly at
    the same time), job events on the thread that called the send: keep the handler short and
    guard what it shares. It may call cancel(); a send started from it returns at once, having
    sent nothing, with every scale it names failed (its report says why). An exception it raises is reported on standard error (ctypes) and dropped."""
    global _event_handler
    lib = load()
    _event_handler = handler
    lib.KestrolanSetEventCallback(_dispatch_callback if handler else _NO_CALLBACK, None)


def cancel() -> bool:
    """Asks the running send job to stop, from any thread (an event handler too). True when a
    job was running. Scales that did not get everything fail in its result and are
    "cancelled" in its report."""
    return bool(load().KestrolanCancel() == 1)


def _report_text() -> Optional[bytes]:
    text: Optional[bytes] = load().KestrolanLastReport()
    return text or None


def last_report() -> Optional[Dict[str, Any]]:
    """The JSON report of the last send job of the process, as a dict (None before the first
    job)."""
    text = _report_text()
    document: Optional[Dict[str, Any]] = json.loads(text.decode("utf-8")) if text else None
    return document


def job_report() -> Optional[Report]:
    """The report of the last send job of the process as a Report (None before the first
    job)."""
    text = _report_text()
    return Report.parse(text.decode("utf-8")) if text else None


def scale_records() -> List[KestrolanScaleReport]:
    """The scales of the last send job's report as the library's fixed records, in the job's
    order (what a host without a JSON reader reads: KestrolanReportScale)."""
    library = load()
    records = []
    for index in range(library.KestrolanReportScaleCount()):
        record = KestrolanScaleReport()
        if library.KestrolanReportScale(index, ctypes.byref(record)) == 0:
            records.append(record)
    return records


def version() -> str:
    """The library's version, "major.minor.patch.build"."""
    text: bytes = load().KestrolanVersion()
    return text.decode("ascii")

"""The named numbers of kestrolan.h. Event kinds, outcomes and severities are words (str
enums): the report and the findings write them so, and they compare equal to those words;
`code` gives the header's number. Options and file formats are the header's numbers."""
from enum import Enum, IntEnum
from typing import Dict, Optional


class _Word(str, Enum):
    def __str__(self) -> str:
        return str(self.value)


class EventKind(_Word):
    JOB_STARTED = "job_started"
    CONNECTING = "connecting"
    CONNECTED = "connected"
    PROGRESS = "progress"
    RETRY = "retry"
    RECONNECT = "reconnect"
    PASSED_OVER = "passed_over"
    SCALE_FINISHED = "scale_finished"
    JOB_FINISHED = "job_finished"

    @property
    def code(self) -> int:
        """KESTROLAN_EVENT_*."""
        return _EVENT_CODES[self]

    @classmethod
    def from_code(cls, code: int) -> Optional["EventKind"]:
        """The kind of a KESTROLAN_EVENT_* number; None for one this package does not know."""
        return _EVENTS_BY_CODE.get(code)


class Outcome(_Word):
    """How a scale's part of a job ended (KESTROLAN_OUTCOME_*)."""

    OK = "ok"
    CONNECT_FAILED = "connect_failed"
    RECONNECT_FAILED = "reconnect_failed"
    SEND_FAILED = "send_failed"
    NO_LIBRARY = "no_library"
    INVALID_ADDRESS = "invalid_address"
    NOT_STARTED = "not_started"
    CANCELLED = "cancelled"

    @property
    def code(self) -> int:
        """KESTROLAN_OUTCOME_*."""
        return _OUTCOME_CODES[self]

    @classmethod
    def from_code(cls, code: int) -> Optional["Outcome"]:
        return _OUTCOMES_BY_CODE.get(code)


class Severity(_Word):
    ERROR = "error"
    WARNING = "warning"


class Option(IntEnum):
    """KESTROLAN_OPTION_*: options of the jobs that start later (set_option)."""

    CONNECT_SECONDS = 1  # time limit of one connection try, 1..60, default 10
    CONNECT_TRIES = 2  # tries of a connection or reconnection, 1..20, default 6
    ANSWER_SECONDS = 3  # time limit of one register's answer, 1..60, default 10
    MAX_WORKERS = 4  # scales served at once, 0 = no limit (default), else 1..100000


class Format(IntEnum):
    """KESTROLAN_FORMAT_*: the kind of items file of the files-based calls."""

    ITEMS = 1  # comma-separated, as kestrolanItems.txt
    EXTENDED_ITEMS = 2  # extended, as kestrolanItems2.txt


_EVENT_CODES: Dict[EventKind, int] = {kind: n for n, kind in enumerate(EventKind, 1)}
_EVENTS_BY_CODE: Dict[int, EventKind] = {n: kind for kind, n in _EVENT_CODES.items()}
_OUTCOME_CODES: Dict[Outcome, int] = {outcome: n for n, outcome in enumerate(Outcome)}
_OUTCOMES_BY_CODE: Dict[int, Outcome] = {n: o for o, n in _OUTCOME_CODES.items()}

# The words of the earlier releases, kept for hosts that look them up.
EVENT_KINDS: Dict[int, str] = {n: kind.value for n, kind in _EVENTS_BY_CODE.items()}
OUTCOMES: Dict[int, str] = {n: outcome.value for n, outcome in _OUTCOMES_BY_CODE.items()}

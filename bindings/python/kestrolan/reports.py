"""Typed readings of the library's JSON: the job report (KestrolanLastReport), the findings of
a check (CheckItems, CheckItems2, CheckFiles) and the plan of a sync (DataSyncPlan).

Each object keeps the document it was read from in `raw`: fields that a later library adds are
there, and the typed fields never refuse a document that lacks one (it reads as None, or 0 for
counts)."""
import json
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Union

from .enums import Outcome, Severity
from .errors import KestrolanError
from .fields import decode_path

Json = Dict[str, Any]


def _document(text: Union[str, bytes]) -> Json:
    try:
        document = json.loads(text)
    except ValueError as error:
        raise KestrolanError("the library answered JSON that cannot be read: %s" % error)
    if not isinstance(document, dict):
        raise KestrolanError("the library answered JSON that is not an object")
    return document


def _int(value: Any) -> Optional[int]:
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def _count(value: Any) -> int:
    return _int(value) or 0


def _text(value: Any) -> str:
    return value if isinstance(value, str) else ""


def _optional_text(value: Any) -> Optional[str]:
    return value if isinstance(value, str) else None


def _path(value: Any) -> str:
    return decode_path(value) if isinstance(value, str) else ""


def _optional_path(value: Any) -> Optional[str]:
    return decode_path(value) if isinstance(value, str) else None


def _number(value: Any) -> float:
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) \
        else 0.0


def _outcome(value: Any) -> Union[Outcome, str]:
    """An outcome word as an Outcome; a word this package does not know stays a str."""
    try:
        return Outcome(value)
    except ValueError:
        return _text(value)


@dataclass(frozen=True)
class ScaleReport:
    """One scale's part of a job (docs/report.md)."""

    index: int
    master_address: int
    address: str
    tx_port: int
    rx_port: int
    outcome: Union[Outcome, str]
    total: int  # registers or image chunks the scale was to receive
    accepted: int  # exactly what the scale received
    passed_over: int
    retries: int
    reconnections: int
    last_code: int
    seconds: float
    bytes: Optional[int]  # image sends only
    # Sync jobs only (None for the others): see docs/sync.md.
    to_send: Optional[int]
    sent: Optional[int]
    unchanged: Optional[int]
    stale: Optional[int]
    ledger: Optional[str]
    ledger_damaged: Optional[str]  # why the ledger was read as empty
    ledger_not_saved: Optional[str]  # why the ledger could not be written
    ledger_unusable: Optional[str]  # why the ledger could not be used (outcome ledger_unusable)
    raw: Json = field(repr=False)

    @property
    def ok(self) -> bool:
        return self.outcome == Outcome.OK

    @classmethod
    def parse(cls, entry: Json) -> "ScaleReport":
        return cls(index=_count(entry.get("index")),
                   master_address=_count(entry.get("master_address")),
                   address=_text(entry.get("address")), tx_port=_count(entry.get("tx_port")),
                   rx_port=_count(entry.get("rx_port")), outcome=_outcome(entry.get("outcome")),
                   total=_count(entry.get("total")), accepted=_count(entry.get("accepted")),
                   passed_over=_count(entry.get("passed_over")),
                   retries=_count(entry.get("retries")),
                   reconnections=_count(entry.get("reconnections")),
                   last_code=_count(entry.get("last_code")),
                   seconds=_number(entry.get("seconds")), bytes=_int(entry.get("bytes")),
                   to_send=_int(entry.get("to_send")), sent=_int(entry.get("sent")),
                   unchanged=_int(entry.get("unchanged")), stale=_int(entry.get("stale")),
                   ledger=_optional_path(entry.get("ledger")),
                   ledger_damaged=_optional_text(entry.get("ledger_damaged")),
                   ledger_not_saved=_optional_text(entry.get("ledger_not_saved")),
                   ledger_unusable=_optional_text(entry.get("ledger_unusable")), raw=entry)


@dataclass(frozen=True)
class EncodingWarning:
    """A value that a register cut to its field, or a date text that is no date."""

    item: Optional[int]
    item_code: Optional[int]
    field: str
    value: str
    sent: str

    @classmethod
    def parse(cls, entry: Json) -> "EncodingWarning":
        return cls(_int(entry.get("item")), _int(entry.get("item_code")),
                   _text(entry.get("field")), _text(entry.get("value")), _text(entry.get("sent")))


@dataclass(frozen=True)
class Report:
    """The report of one send job."""

    entry_point: str
    start: str  # UTC, ISO 8601 with milliseconds
    end: str
    seconds: float
    result: str  # the result text the call returned
    cancelled: bool
    scales: List[ScaleReport]
    warnings: List[EncodingWarning]
    error: Optional[str]  # why the job sent nothing, when it could not start (files not read)
    raw: Json = field(repr=False)

    @classmethod
    def parse(cls, text: Union[str, bytes]) -> "Report":
        d = _document(text)
        return cls(entry_point=_text(d.get("entry_point")), start=_text(d.get("start")),
                   end=_text(d.get("end")), seconds=_number(d.get("seconds")),
                   result=_text(d.get("result")), cancelled=d.get("cancelled") is True,
                   scales=[ScaleReport.parse(s) for s in d.get("scales", [])
                           if isinstance(s, dict)],
                   warnings=[EncodingWarning.parse(w) for w in d.get("warnings", [])
                             if isinstance(w, dict)],
                   error=_optional_text(d.get("error")), raw=d)


@dataclass(frozen=True)
class Finding:
    """One finding of a check (docs/check.md)."""

    severity: Union[Severity, str]
    item: Optional[int]  # index of the record, None for the INI file
    line: Optional[int]  # line of the file, None for records a host passed
    code: Optional[int]  # the record's item code as given
    field: str  # "amount", "dateText"..., or "scale02.IpAddress" for the INI file
    value: str
    sent: str  # what would go out in that field
    message: str
    file: Optional[str]  # the file the line is in, when the check read files

    @property
    def is_error(self) -> bool:
        return self.severity == Severity.ERROR

    def __str__(self) -> str:
        where = []
        if self.file:
            where.append(self.file)
        if self.line is not None:
            where.append("line %d" % self.line)
        elif self.item is not None:
            where.append("item %d" % self.item)
        return "%s: %s%s" % (self.severity, ", ".join(where) + ": " if where else "",
                             self.message)

    @classmethod
    def parse(cls, entry: Json) -> "Finding":
        severity: Union[Severity, str]
        try:
            severity = Severity(entry.get("severity"))
        except ValueError:
            severity = _text(entry.get("severity"))
        return cls(severity=severity, item=_int(entry.get("item")), line=_int(entry.get("line")),
                   code=_int(entry.get("code")), field=_text(entry.get("field")),
                   value=_text(entry.get("value")), sent=_text(entry.get("sent")),
                   message=_text(entry.get("message")),
                   file=_optional_path(entry.get("file")))


@dataclass(frozen=True)
class Findings:
    """What a check found. `ok` when there is no error (warnings may remain)."""

    findings: List[Finding]
    errors: int
    warnings: int
    raw: Json = field(repr=False)

    @property
    def ok(self) -> bool:
        return self.errors == 0

    @property
    def error_findings(self) -> List[Finding]:
        return [f for f in self.findings if f.is_error]

    @classmethod
    def parse(cls, text: Union[str, bytes]) -> "Findings":
        d = _document(text)
        findings = [Finding.parse(f) for f in d.get("findings", []) if isinstance(f, dict)]
        return cls(findings=findings, errors=_count(d.get("errors")),
                   warnings=_count(d.get("warnings")), raw=d)


@dataclass(frozen=True)
class PlannedItem:
    """An item a sync would send a scale: its line in the items file, its item register's type,
    item code and sub code as the scale files it, and why it goes."""

    line: int
    register: str  # "AGM", "AGA" or "AGB"
    item_code: str  # six digits, as sent
    sub_code: str  # three digits, as sent
    reason: str  # "new", "register changed", "text changed"...

    @classmethod
    def parse(cls, entry: Json) -> "PlannedItem":
        return cls(_count(entry.get("line")), _text(entry.get("register")),
                   _text(entry.get("item_code")), _text(entry.get("sub_code")),
                   _text(entry.get("reason")))


@dataclass(frozen=True)
class StaleKey:
    """A key of a scale's ledger that the items file no longer has."""

    kind: str  # "item" or "text"
    item_code: int
    sub_code: int

    @classmethod
    def parse(cls, entry: Json) -> "StaleKey":
        return cls(_text(entry.get("kind")), _count(entry.get("item_code")),
                   _count(entry.get("sub_code")))


def _list(value: Any) -> List[Json]:
    return [v for v in value if isinstance(v, dict)] if isinstance(value, list) else []


@dataclass(frozen=True)
class ScalePlan:
    """What a sync would send one scale now."""

    index: int
    master_address: int
    address: str
    rx_port: int
    tx_port: int
    ledger: str  # the scale's ledger file
    ledger_damaged: Optional[str]  # why its ledger was read as empty
    ledger_unusable: Optional[str]  # why its ledger cannot be used (nothing would be sent)
    to_send: int  # items that would go
    unchanged: int  # items the scale already holds
    stale: int  # keys of its ledger that the file no longer has
    send: List[PlannedItem]
    stale_items: List[StaleKey]
    raw: Json = field(repr=False)

    @classmethod
    def parse(cls, entry: Json) -> "ScalePlan":
        damaged = entry.get("ledger_damaged")
        return cls(index=_count(entry.get("index")),
                   master_address=_count(entry.get("master_address")),
                   address=_text(entry.get("address")), rx_port=_count(entry.get("rx_port")),
                   tx_port=_count(entry.get("tx_port")), ledger=_path(entry.get("ledger")),
                   ledger_damaged=damaged if isinstance(damaged, str) else None,
                   ledger_unusable=_optional_text(entry.get("ledger_unusable")),
                   to_send=_count(entry.get("to_send")), unchanged=_count(entry.get("unchanged")),
                   stale=_count(entry.get("stale")),
                   send=[PlannedItem.parse(i) for i in _list(entry.get("send"))],
                   stale_items=[StaleKey.parse(k) for k in _list(entry.get("stale_items"))],
                   raw=entry)


@dataclass(frozen=True)
class SyncPlan:
    """Per scale what a sync of the files would send; `error` says why the files could not be
    planned (then there are no scales)."""

    ini: str
    items: str
    ledgers: str  # the folder of the ledgers
    scales: List[ScalePlan]
    error: Optional[str]
    raw: Json = field(repr=False)

    @classmethod
    def parse(cls, text: Union[str, bytes]) -> "SyncPlan":
        d = _document(text)
        error = d.get("error")
        return cls(ini=_path(d.get("ini")), items=_path(d.get("items")),
                   ledgers=_path(d.get("ledgers")),
                   scales=[ScalePlan.parse(s) for s in _list(d.get("scales"))],
                   error=error if isinstance(error, str) and error else None, raw=d)

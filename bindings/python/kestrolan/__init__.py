"""Kestrolan for Python hosts (ctypes).

The library is looked for beside this package first (``kestrolan/libkestrolan.so`` or
``kestrolan/Kestrolan.dll``), then by the system's own search (``LD_LIBRARY_PATH`` and the
system folders; on Windows the program's folder and ``PATH``); ``load(path)`` names it
explicitly. The communication library is then found beside the library itself (see the docs).

Texts go in and come out as ``str`` in one explicit code page: ``cp1252`` on Linux (the library
behaves as Windows-1252 there), the process's ANSI code page (``mbcs``) on Windows. A character
that the code page cannot hold raises ``UnicodeEncodeError`` instead of being replaced. Paths
(``logs_path``, the ``data_send3`` prefix) are passed as the file system names them. Data that
are bytes (an image, a received register) are ``bytes``.

Every send job tells its progress to the callable given to ``set_event_callback`` (as
``Event`` objects, on the library's threads), can be stopped with ``cancel()``, and leaves its
report, read with ``last_report()`` as a dict.
"""
import ctypes
import json
import os
import sys
import threading
from dataclasses import dataclass
from typing import Callable, List, Optional, Sequence

from .records import ExtendedItemRecord, ItemRecord, KestrolanEvent, RegisterElement, ScaleConfig

__all__ = [
    "ENCODING", "KestrolanError", "LibraryNotFound", "ReceptionError", "CancelError",
    "Scale", "Item", "ExtendedItem", "SendResult", "ImageResult", "Receiver",
    "registers_send", "items_send", "items_send2", "image_send",
    "data_send", "data_send2", "data_send3", "load",
    "Event", "EVENT_KINDS", "OUTCOMES", "set_event_callback", "cancel", "last_report", "version",
    "ScaleConfig", "RegisterElement", "ItemRecord", "ExtendedItemRecord", "KestrolanEvent",
]

ENCODING = "mbcs" if sys.platform == "win32" else "cp1252"
LIBRARY_NAME = "Kestrolan.dll" if sys.platform == "win32" else "libkestrolan.so"
NO_LIBRARY = "No Wirex.dll"
REGISTER_SIZE = 130


class KestrolanError(Exception):
    """Base of the errors raised by this package."""


class LibraryNotFound(KestrolanError):
    pass


class ReceptionError(KestrolanError):
    """A reception call answered a code other than 1 (a register) or 0 (nothing received)."""

    MEANINGS = {
        -1: "the read failed; the reception was stopped",
        -2: "the read failed; the reception was stopped",
        -4: "the read failed; the reception was stopped",
        -9: "the connection was lost, or the communication library cannot be bound",
        -19: "opening the server failed",
        -29: "closing the server failed",
    }

    def __init__(self, code: int):
        self.code = code
        if -15 <= code <= -11:
            meaning = "opening the server failed (%d)" % (code + 10)
        elif -25 <= code <= -21:
            meaning = "closing the server failed (%d)" % (code + 20)
        else:
            meaning = self.MEANINGS.get(code, "the communication library's read answered this")
        super().__init__("reception code %d: %s" % (code, meaning))


class CancelError(KestrolanError):
    def __init__(self, code: int):
        self.code = code
        super().__init__("CancelReadRegister answered %d" % code)


# --- the library ------------------------------------------------------------------------------

_P = ctypes.POINTER
_i32 = ctypes.c_int32
_i64 = ctypes.c_int64
_text = ctypes.c_char_p
_SEND_TAIL = [_i32, _i32]  # showWindow, closeTime
EVENT_CALLBACK = ctypes.CFUNCTYPE(None, _P(KestrolanEvent), ctypes.c_void_p)

# Every export: name -> (result, arguments). A later export is one more line here.
PROTOTYPES = {
    "RegistersSend": (_text, [_P(ScaleConfig), _i32, _P(RegisterElement), _i32] + _SEND_TAIL),
    "RegistersSend2": (_text, [_P(ScaleConfig), _i32, _P(RegisterElement), _i32] + _SEND_TAIL),
    "ItemsSend": (_text, [_P(ScaleConfig), _i32, _P(ItemRecord), _i32] + _SEND_TAIL),
    "ItemsSend2": (_text, [_P(ScaleConfig), _i32, _P(ExtendedItemRecord), _i32] + _SEND_TAIL),
    "MultiImageSendBytes": (_text, [_P(ScaleConfig), _i32, _P(ctypes.c_uint8), _i32] + _SEND_TAIL),
    "DataSend": (_text, []),
    "DataSend2": (_text, []),
    "DataSend3": (_text, [_text]),
    "ReadRegister": (_i32, [_P(_i32), _P(ctypes.c_uint8), _i64, _i32, _i64, _i32, _i32, _text]),
    "ReadRegisterEx": (_i32, [_P(_i32), _P(ctypes.c_uint8), _i64, _i32, _i64, _i32, _i32, _text]),
    "CancelReadRegister": (_i32, [_P(_i32), _text]),
    "KestrolanSetEventCallback": (None, [EVENT_CALLBACK, ctypes.c_void_p]),
    "KestrolanCancel": (_i32, []),
    "KestrolanLastReport": (_text, []),
    "KestrolanVersion": (_text, []),
}

_library = None
_library_lock = threading.Lock()


def _candidates():
    yield os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    yield LIBRARY_NAME


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library (once) from path, or by the package's rule, and declares every export."""
    global _library
    with _library_lock:
        if _library is not None and path is None:
            return _library
        tried = []
        for candidate in [path] if path else _candidates():
            try:
                library = ctypes.CDLL(candidate)
                break
            except OSError as error:
                tried.append("%s (%s)" % (candidate, error))
        else:
            raise LibraryNotFound("no Kestrolan library: " + "; ".join(tried))
        for name, (result, arguments) in PROTOTYPES.items():
            function = getattr(library, name)
            function.restype = result
            function.argtypes = arguments
        _library = library
        return library


def _encode(text: str, encoding: Optional[str]) -> bytes:
    return text.encode(encoding or ENCODING)


def _path(text: str) -> bytes:
    return text.encode("mbcs") if sys.platform == "win32" else os.fsencode(text)


# --- records ----------------------------------------------------------------------------------


@dataclass
class Scale:
    ip_address: str
    master_address: int = 1
    tx_port: int = 3001
    rx_port: int = 3000
    model: str = ""
    display: str = ""
    sections: str = ""
    group: int = 0
    logs_path: str = ""


@dataclass
class Item:
    item_code: int
    sub_code: int = 1
    amount: float = 0.0
    description: str = ""
    single_digit: int = 0
    four_digits: int = 0
    date_text: str = ""
    closing_digit: int = 0
    extra_number: int = 0
    extra_number2: int = 0
    long_text: str = ""


@dataclass
class ExtendedItem:
    item_code: int
    register_kind: str = "M"
    sub_code: int = 1
    amount: float = 0.0
    description: str = ""
    description2: str = ""
    single_digit: int = 0
    four_digits: int = 0
    two_digits_a: int = 0
    two_digits_b: int = 0
    two_digits_c: int = 0
    second_amount: float = 0.0
    date_text: str = ""
    second_date_text: str = ""
    third_amount: float = 0.0
    short_text: str = ""
    two_digits_d: int = 0
    two_digits_e: int = 0
    closing_digit: int = 0
    long_text: str = ""


class _Texts:
    """Encodes texts and keeps the bytes alive while the records point at them."""

    def __init__(self, encoding: Optional[str]):
        self.encoding = encoding or ENCODING
        self.kept = []

    def __call__(self, text: str) -> bytes:
        data = text.encode(self.encoding)
        self.kept.append(data)
        return data

    def path(self, text: str) -> bytes:
        data = _path(text)
        self.kept.append(data)
        return data


def _scale_array(scales: Sequence[Scale], t: _Texts):
    array = (ScaleConfig * max(len(scales), 1))()
    for record, s in zip(array, scales):
        record.MasterAddress = s.master_address
        record.IpAddress = t(s.ip_address)
        record.TxPort = s.tx_port
        record.RxPort = s.rx_port
        record.Model = t(s.model)
        record.Display = t(s.display)
        record.Sections = t(s.sections)
        record.Group = s.group
        record.LogsPath = t.path(s.logs_path)
    return array


def _item_record(record: ItemRecord, i: Item, t: _Texts):
    record.itemCode = i.item_code
    record.subCode = i.sub_code
    record.amount = i.amount
    record.description = t(i.description)
    record.singleDigit = i.single_digit
    record.fourDigits = i.four_digits
    record.dateText = t(i.date_text)
    record.closingDigit = i.closing_digit
    record.extraNumber = i.extra_number
    record.extraNumber2 = i.extra_number2
    record.longText = t(i.long_text)


def _extended_record(record: ExtendedItemRecord, i: ExtendedItem, t: _Texts):
    kind = i.register_kind.encode("ascii")
    if len(kind) != 1:
        raise ValueError("register_kind is one character")
    record.registerKind = kind
    for name in ("item_code", "sub_code", "amount", "single_digit", "four_digits",
                 "two_digits_a", "two_digits_b", "two_digits_c", "second_amount",
                 "third_amount", "two_digits_d", "two_digits_e", "closing_digit"):
        parts = name.split("_")
        setattr(record, parts[0] + "".join(p.capitalize() for p in parts[1:]), getattr(i, name))
    for name in ("description", "description2", "date_text", "second_date_text",
                 "short_text", "long_text"):
        parts = name.split("_")
        setattr(record, parts[0] + "".join(p.capitalize() for p in parts[1:]),
                t(getattr(i, name)))


# --- results ----------------------------------------------------------------------------------


@dataclass
class SendResult:
    text: str  # "OK", the failed addresses joined by ";", "No Wirex.dll" or "" (nothing sent)

    @property
    def ok(self) -> bool:
        return self.text == "OK"

    @property
    def no_library(self) -> bool:
        return self.text == NO_LIBRARY

    @property
    def failed(self) -> List[str]:
        """The addresses of the scales that failed (empty when OK or nothing was sent)."""
        if self.ok or self.no_library or not self.text:
            return []
        return self.text.split(";")


@dataclass
class ImageResult(SendResult):
    code: int = 0  # 0 all OK, -1 some scales failed, -2 no communication library
    accepted: List[int] = None  # bytes each scale accepted, in the order of the scales

    @classmethod
    def parse(cls, report: str) -> "ImageResult":
        # "{code}{result text}{n#n#...}"; the result text holds no braces.
        parts = report[1:-1].split("}{")
        if len(parts) != 3:
            raise KestrolanError("unexpected image report: " + report)
        accepted = [int(n) for n in parts[2].split("#") if n]
        return cls(text=parts[1], code=int(parts[0]), accepted=accepted)


# --- sends ------------------------------------------------------------------------------------
# Each call runs one whole job and returns when it is over. The library's result text is the
# calling thread's buffer; ctypes copies it before anything else can overwrite it.


def _decode(result: Optional[bytes], encoding: Optional[str]) -> str:
    return (result or b"").decode(encoding or ENCODING)


def registers_send(scales: Sequence[Scale], registers: Sequence[str], show_window=False,
                   close_time=0, send_logs=False, encoding=None) -> SendResult:
    """RegistersSend (RegistersSend2 with send_logs: logs and statistics for the process)."""
    t = _Texts(encoding)
    array = (RegisterElement * max(len(registers), 1))()
    for record, text in zip(array, registers):
        record.text = t(text)
    lib = load()
    function = lib.RegistersSend2 if send_logs else lib.RegistersSend
    result = function(_scale_array(scales, t), len(scales), array, len(registers),
                      int(show_window), close_time)
    return SendResult(_decode(result, encoding))


def items_send(scales: Sequence[Scale], items: Sequence[Item], show_window=False, close_time=0,
               encoding=None) -> SendResult:
    t = _Texts(encoding)
    array = (ItemRecord * max(len(items), 1))()
    for record, item in zip(array, items):
        _item_record(record, item, t)
    result = load().ItemsSend(_scale_array(scales, t), len(scales), array, len(items),
                              int(show_window), close_time)
    return SendResult(_decode(result, encoding))


def items_send2(scales: Sequence[Scale], items: Sequence[ExtendedItem], show_window=False,
                close_time=0, encoding=None) -> SendResult:
    t = _Texts(encoding)
    array = (ExtendedItemRecord * max(len(items), 1))()
    for record, item in zip(array, items):
        _extended_record(record, item, t)
    result = load().ItemsSend2(_scale_array(scales, t), len(scales), array, len(items),
                               int(show_window), close_time)
    return SendResult(_decode(result, encoding))


def image_send(scales: Sequence[Scale], data: bytes, show_window=False, close_time=0,
               encoding=None) -> ImageResult:
    """MultiImageSendBytes. Each scale receives data with the first two bytes of every complete
    130-byte block replaced by its two-digit master address; data itself is not changed."""
    t = _Texts(encoding)
    data = bytes(data)
    buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
    result = load().MultiImageSendBytes(_scale_array(scales, t), len(scales), buffer, len(data),
                                        int(show_window), close_time)
    return ImageResult.parse(_decode(result, encoding))


def data_send(encoding=None) -> SendResult:
    return SendResult(_decode(load().DataSend(), encoding))


def data_send2(encoding=None) -> SendResult:
    return SendResult(_decode(load().DataSend2(), encoding))


def data_send3(prefix: str, encoding=None) -> SendResult:
    """DataSend3: the files are prefix + "./kestrolanScales.ini" and so on, so end the prefix
    with a path separator. The results file is written in the current folder."""
    return SendResult(_decode(load().DataSend3(_path(prefix)), encoding))


# --- events, cancel, report -----------------------------------------------------------------

EVENT_KINDS = {1: "job_started", 2: "connecting", 3: "connected", 4: "progress", 5: "retry",
               6: "reconnect", 7: "passed_over", 8: "scale_finished", 9: "job_finished"}
OUTCOMES = {0: "ok", 1: "connect_failed", 2: "reconnect_failed", 3: "send_failed",
            4: "no_library", 5: "invalid_address", 6: "not_started", 7: "cancelled"}


@dataclass(frozen=True)
class Event:
    """One event of a send job, copied out of the library's record."""

    kind: str  # a value of EVENT_KINDS: "job_started", "connecting", ... "job_finished"
    scale_index: int  # index into the job's scales; -1 for job events
    master_address: int
    ip_address: Optional[str]  # None for job events
    done: int  # registers or image chunks accepted so far
    total: int  # what the scale is to receive
    code: int  # see outcome; retry, reconnect, passed_over: the communication library's answer

    @property
    def outcome(self) -> Optional[str]:
        """scale_finished: the scale's outcome ("ok", "cancelled", ...), else None."""
        return OUTCOMES.get(self.code, str(self.code)) if self.kind == "scale_finished" else None

    @property
    def cancelled(self) -> bool:
        """job_finished: whether the job was asked to stop."""
        return self.kind == "job_finished" and self.code != 0


# The one C callback that the library ever holds: it lives as long as the module, so a job
# that read it at its start can never call into freed memory, whatever the host sets later.
_event_handler: Optional[Callable[[Event], None]] = None


def _dispatch(record, _user):
    handler = _event_handler
    if handler is None:
        return
    e = record.contents
    handler(Event(EVENT_KINDS.get(e.kind, str(e.kind)), e.scaleIndex, e.masterAddress,
                  e.ipAddress.decode(ENCODING, "replace") if e.ipAddress else None,
                  e.done, e.total, e.code))


_dispatch_callback = EVENT_CALLBACK(_dispatch)


def set_event_callback(handler: Optional[Callable[[Event], None]]) -> None:
    """Calls handler(event) for every event of the send jobs that start from now on; None
    removes it. Scale events come on the library's worker threads (one per scale, possibly at
    the same time), job events on the thread that called the send: keep the handler short and
    guard what it shares. It may call cancel(); it must not start a send, which would wait for
    the running job forever. An exception it raises is reported on standard error (ctypes) and
    dropped."""
    global _event_handler
    lib = load()
    _event_handler = handler
    lib.KestrolanSetEventCallback(_dispatch_callback if handler else EVENT_CALLBACK(), None)


def cancel() -> bool:
    """Asks the running send job to stop, from any thread (an event handler too). True when a
    job was running. Scales that did not get everything fail in its result and are
    "cancelled" in its report."""
    return load().KestrolanCancel() == 1


def last_report() -> Optional[dict]:
    """The JSON report of the last send job of the process, as a dict (None before the first
    job)."""
    text = load().KestrolanLastReport()
    return json.loads(text.decode("utf-8")) if text else None


def version() -> str:
    """The library's version, "major.minor.patch.build"."""
    return load().KestrolanVersion().decode("ascii")


# --- reception --------------------------------------------------------------------------------


class Receiver:
    """Receives registers from a scale, one per read(), on one server socket.

    The arguments are those the stand-in communication library reads (the header's a3 to a8).
    With ack=True the reads use ReadRegisterEx, which turns the acknowledgement on for every
    later read of the process. cancel() may be called from another thread while read() waits;
    a reception may also run while a send job runs on another thread.
    """

    def __init__(self, port: int, listen_address: Optional[str] = "127.0.0.1",
                 sender_address: Optional[str] = None, connect_seconds: int = 30,
                 read_seconds: int = 10, log_path: str = "", ack: bool = False):
        self._listen = ctypes.create_string_buffer(listen_address.encode("ascii")) \
            if listen_address else None
        self._sender = ctypes.create_string_buffer(sender_address.encode("ascii")) \
            if sender_address else None
        self.port = port
        self.connect_seconds = connect_seconds
        self.read_seconds = read_seconds
        self._log = _path(log_path)
        self.ack = ack
        self._socket = _i32(0)
        self._buffer = (ctypes.c_uint8 * REGISTER_SIZE)()

    @property
    def socket(self) -> int:
        return self._socket.value

    @staticmethod
    def _address(text) -> int:
        return ctypes.addressof(text) if text is not None else 0

    def read(self) -> Optional[bytes]:
        """One register (130 bytes), or None when nothing was received (the server is then
        closed; the next read opens it again). Other codes raise ReceptionError."""
        lib = load()
        function = lib.ReadRegisterEx if self.ack else lib.ReadRegister
        code = function(ctypes.byref(self._socket), self._buffer, self._address(self._listen),
                        self.port, self._address(self._sender), self.connect_seconds,
                        self.read_seconds, self._log)
        if code == 1:
            return bytes(self._buffer)
        if code == 0:
            return None
        raise ReceptionError(code)

    def __iter__(self):
        while True:
            register = self.read()
            if register is None:
                return
            yield register

    def cancel(self) -> None:
        """Asks a read() waiting on another thread to stop."""
        code = load().CancelReadRegister(ctypes.byref(self._socket), self._log)
        if code != 31:
            raise CancelError(code)

"""The send entry points, the checks and the options.

Each send runs one whole job and returns when it is over. The library's result text is the
calling thread's buffer; ctypes copies it before anything else can overwrite it. The report of
the job is read right after it, under a lock that the sends of this package share, so that
`result.report` is this job's even when several threads send."""
import ctypes
import threading
from dataclasses import dataclass, field
from typing import Any, Callable, List, Optional, Sequence, Tuple

from .enums import Format, Option
from .errors import CommunicationLibraryNotFound, FieldValueError, KestrolanError
from .events import in_handler, job_report
from .fields import (ENCODING, INT32, INT64, ExtendedItem, Item, Scale, Texts, check_integer,
                     count, encode_path, extended_item_array, item_array, scale_array)
from .native import COMMUNICATION_LIBRARY_NAME, communication_library_folders, load
from .records import RegisterElement
from .reports import Findings, Report, SyncPlan

NO_LIBRARY = "No Wirex.dll"

_job_lock = threading.Lock()


@dataclass
class SendResult:
    text: str  # "OK", the failed addresses joined by ";", or "" (nothing sent)
    report: Optional[Report] = field(default=None, compare=False, repr=False)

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
    accepted: List[int] = field(default_factory=list)  # bytes each scale accepted, in order

    @classmethod
    def parse(cls, text: str, report: Optional[Report] = None) -> "ImageResult":
        # "{code}{result text}{n#n#...}"; the result text holds no braces.
        parts = text[1:-1].split("}{")
        if len(parts) != 3 or not text.startswith("{") or not text.endswith("}"):
            raise KestrolanError("unexpected image result: " + text)
        accepted = [int(n) for n in parts[2].split("#") if n]
        return cls(text=parts[1], report=report, code=int(parts[0]), accepted=accepted)


def _decode(result: Optional[bytes], encoding: Optional[str]) -> str:
    return (result or b"").decode(encoding or ENCODING)


def _job(call: Callable[..., Optional[bytes]], *arguments: Any) -> Tuple[Optional[bytes], Optional[Report]]:
    """Runs one send and reads its report. From an event handler the send goes straight to
    the library, without the lock that the running job holds: the library refuses a send made
    from inside its job's callback at once, and its report says why."""
    if in_handler():
        return call(*arguments), job_report()
    with _job_lock:
        text = call(*arguments)
        return text, job_report()


def _refuse_missing_library(result: SendResult) -> SendResult:
    if result.no_library or isinstance(result, ImageResult) and result.code == -2:
        details = []
        if result.report is not None:
            if result.report.error:
                details.append(result.report.error)
            for scale in result.report.scales:
                message = scale.raw.get("message")
                if isinstance(message, str) and message:
                    details.append("%s: %s" % (scale.address, message))
        raise CommunicationLibraryNotFound(COMMUNICATION_LIBRARY_NAME,
                                           communication_library_folders(), result,
                                           "\n".join(details))
    return result


def _send(call: Callable[..., Optional[bytes]], encoding: Optional[str],
          *arguments: Any) -> SendResult:
    text, report = _job(call, *arguments)
    return _refuse_missing_library(SendResult(_decode(text, encoding), report))


def _tail(show_window: bool, close_time: int) -> Tuple[int, int]:
    return int(bool(show_window)), check_integer("close_time", close_time, INT32)


def registers_send(scales: Sequence[Scale], registers: Sequence[str], show_window: bool = False,
                   close_time: int = 0, send_logs: bool = False,
                   encoding: Optional[str] = None) -> SendResult:
    """RegistersSend (RegistersSend2 with send_logs: logs and statistics for the process)."""
    t = Texts(encoding)
    array = (RegisterElement * max(len(registers), 1))()
    for n, (record, text) in enumerate(zip(array, registers)):
        record.text = t.text("registers[%d]" % n, text)
    lib = load()
    function = lib.RegistersSend2 if send_logs else lib.RegistersSend
    return _send(function, encoding, scale_array(scales, t), count("scales", scales), array,
                 count("registers", registers), *_tail(show_window, close_time))


def items_send(scales: Sequence[Scale], items: Sequence[Item], show_window: bool = False,
               close_time: int = 0, encoding: Optional[str] = None) -> SendResult:
    t = Texts(encoding)
    return _send(load().ItemsSend, encoding, scale_array(scales, t), count("scales", scales),
                 item_array(items, t), count("items", items), *_tail(show_window, close_time))


def items_send2(scales: Sequence[Scale], items: Sequence[ExtendedItem], show_window: bool = False,
                close_time: int = 0, encoding: Optional[str] = None) -> SendResult:
    t = Texts(encoding)
    return _send(load().ItemsSend2, encoding, scale_array(scales, t), count("scales", scales),
                 extended_item_array(items, t), count("items", items),
                 *_tail(show_window, close_time))


def image_send(scales: Sequence[Scale], data: bytes, show_window: bool = False,
               close_time: int = 0, encoding: Optional[str] = None) -> ImageResult:
    """MultiImageSendBytes. Each scale receives data with the first two bytes of every complete
    130-byte block replaced by its two-digit master address; data itself is not changed."""
    t = Texts(encoding)
    data = bytes(data)
    buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
    text, report = _job(load().MultiImageSendBytes, scale_array(scales, t),
                        count("scales", scales), buffer, count("data", data),
                        *_tail(show_window, close_time))
    result = _refuse_missing_library(ImageResult.parse(_decode(text, encoding), report))
    assert isinstance(result, ImageResult)
    return result


# --- configured sends and syncs ---------------------------------------------------------------
# DataSend, DataSend2, DataSync and DataSync2 read their files in the process's current folder;
# the *_files calls take the files' names instead.


def data_send(encoding: Optional[str] = None) -> SendResult:
    return _send(load().DataSend, encoding)


def data_send2(encoding: Optional[str] = None) -> SendResult:
    return _send(load().DataSend2, encoding)


def data_send3(prefix: str, encoding: Optional[str] = None) -> SendResult:
    """DataSend3: the files are prefix + "./kestrolanScales.ini" and so on, so end the prefix
    with a path separator. The results file is written in the current folder."""
    return _send(load().DataSend3, encoding, encode_path("prefix", prefix))


def data_sync(encoding: Optional[str] = None) -> SendResult:
    """DataSync: DataSend that sends each scale only what its ledger says it lacks."""
    return _send(load().DataSync, encoding)


def data_sync2(encoding: Optional[str] = None) -> SendResult:
    return _send(load().DataSync2, encoding)


def data_sync3(prefix: str, encoding: Optional[str] = None) -> SendResult:
    return _send(load().DataSync3, encoding, encode_path("prefix", prefix))


def _files(ini_path: str, items_path: str, format: Format) -> Tuple[bytes, bytes, int]:
    return (encode_path("ini_path", ini_path), encode_path("items_path", items_path),
            check_integer("format", format, INT32))


def data_send_files(ini_path: str, items_path: str, format: Format,
                    encoding: Optional[str] = None) -> SendResult:
    """DataSend (Format.ITEMS) or DataSend2 (Format.EXTENDED_ITEMS) on these files; the results
    file goes beside the INI."""
    return _send(load().DataSendFiles, encoding, *_files(ini_path, items_path, format))


def data_sync_files(ini_path: str, items_path: str, format: Format,
                    encoding: Optional[str] = None) -> SendResult:
    """DataSync or DataSync2 on these files; the ledgers go where the INI says."""
    return _send(load().DataSyncFiles, encoding, *_files(ini_path, items_path, format))


def data_sync_plan(ini_path: str, items_path: str, format: Format) -> SyncPlan:
    """Per scale what data_sync_files would send now, and why; connects and sends nothing."""
    text: bytes = load().DataSyncPlan(*_files(ini_path, items_path, format))
    return SyncPlan.parse(text.decode("utf-8"))


def check_files(ini_path: str, items_path: str, format: Format) -> Findings:
    """The findings of the INI and the items file, with their file lines."""
    text: bytes = load().CheckFiles(*_files(ini_path, items_path, format))
    return Findings.parse(text.decode("utf-8"))


def check_items(items: Sequence[Item], encoding: Optional[str] = None) -> Findings:
    """CheckItems: what items_send would cut, clamp or send otherwise than given."""
    t = Texts(encoding)
    text: bytes = load().CheckItems(item_array(items, t), count("items", items))
    return Findings.parse(text.decode("utf-8"))


def check_items2(items: Sequence[ExtendedItem], encoding: Optional[str] = None) -> Findings:
    """CheckItems2: check_items for the records of items_send2, their long texts included."""
    t = Texts(encoding)
    text: bytes = load().CheckItems2(extended_item_array(items, t), count("items", items))
    return Findings.parse(text.decode("utf-8"))


# --- options ------------------------------------------------------------------------------------


def set_option(option: Option, value: int) -> None:
    """Sets an option of the jobs that start later, for the whole process. A value outside the
    option's range raises FieldValueError, and the option keeps its value."""
    code = load().KestrolanSetOption(check_integer("option", option, INT32),
                                     check_integer("value", value, INT64))
    if code == -1:
        raise FieldValueError("option", option, "the library has no option %d" % int(option))
    if code == -2:
        raise FieldValueError(_option_name(option), value,
                              "%d is outside the range the library accepts" % value)
    if code != 0:
        raise KestrolanError("KestrolanSetOption answered %d" % code)


def get_option(option: Option) -> int:
    value: int = load().KestrolanGetOption(check_integer("option", option, INT32))
    if value == -1:
        raise FieldValueError("option", option, "the library has no option %d" % int(option))
    return value


def _option_name(option: Any) -> str:
    try:
        return "Option.%s" % Option(option).name
    except ValueError:
        return "option %r" % (option,)

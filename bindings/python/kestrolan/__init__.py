"""Kestrolan for Python hosts (ctypes).

The library is looked for inside this package first (``kestrolan/libkestrolan.so`` or
``kestrolan/Kestrolan.dll``), then at the file the ``KESTROLAN_LIBRARY`` environment variable
names, then by the system's own search; ``load(path)`` names it explicitly, and a library that
cannot be found raises ``LibraryNotFound`` naming every place tried. The communication library
is then found beside the library itself (see docs/bindings.md); ``use_stand_in()`` makes the
process use the stand-in that the package carries, for simulated scales.

Texts go in and come out as ``str`` in one explicit code page: ``cp1252`` on Linux (the library
behaves as Windows-1252 there), the process's ANSI code page (``mbcs``) on Windows. A character
that the code page cannot hold raises ``UnicodeEncodeError`` naming the field. Every field is
checked against its C type: a value that does not fit, or a text holding a NUL, raises
``FieldValueError`` naming the field, and nothing is sent. Paths are passed as the file system
names them. Data that are bytes (an image, a received register) are ``bytes``.

Every send job tells its progress to the callable given to ``set_event_callback`` (as ``Event``
objects, on the library's threads), can be stopped with ``cancel()`` or, inside
``cancel_on_signals()``, with Ctrl-C or a SIGTERM, and leaves its report in ``result.report``
(a ``Report``; ``last_report()`` gives the last one as a dict). A send that finds no
communication library raises ``CommunicationLibraryNotFound``.
"""
from .enums import EVENT_KINDS, OUTCOMES, EventKind, Format, Option, Outcome, Severity
from .errors import (CancelError, CommunicationLibraryNotFound, FieldValueError, KestrolanError,
                     LibraryNotFound, ReceptionError)
from .events import (Event, cancel, job_report, last_report, scale_records, set_event_callback,
                     version)
from .fields import ENCODING, ExtendedItem, Item, Scale
from .native import LIBRARY_NAME, PROTOTYPES, library_path, load, stand_in_path, use_stand_in
from .reception import REGISTER_SIZE, Receiver
from .records import (ExtendedItemRecord, ItemRecord, KestrolanEvent, KestrolanScaleReport,
                      RegisterElement, ScaleConfig)
from .reports import (EncodingWarning, Finding, Findings, PlannedItem, Report, ScalePlan,
                      ScaleReport, StaleKey, SyncPlan)
from .sends import (NO_LIBRARY, ImageResult, SendResult, check_files, check_items, check_items2,
                    data_send, data_send2, data_send3, data_send_files, data_sync, data_sync2,
                    data_sync3, data_sync_files, data_sync_plan, get_option, image_send,
                    items_send, items_send2, registers_send, set_option)
from .sigint import SigintCancel, SignalCancel, cancel_on_sigint, cancel_on_signals

__all__ = [
    "ENCODING", "LIBRARY_NAME", "NO_LIBRARY", "REGISTER_SIZE", "PROTOTYPES",
    "KestrolanError", "LibraryNotFound", "CommunicationLibraryNotFound", "FieldValueError",
    "ReceptionError", "CancelError",
    "EventKind", "Outcome", "Severity", "Option", "Format", "EVENT_KINDS", "OUTCOMES",
    "Scale", "Item", "ExtendedItem", "SendResult", "ImageResult", "Receiver",
    "Report", "ScaleReport", "EncodingWarning", "Findings", "Finding", "SyncPlan", "ScalePlan",
    "PlannedItem", "StaleKey",
    "registers_send", "items_send", "items_send2", "image_send",
    "data_send", "data_send2", "data_send3", "data_sync", "data_sync2", "data_sync3",
    "data_send_files", "data_sync_files", "data_sync_plan", "check_files",
    "check_items", "check_items2", "set_option", "get_option",
    "load", "library_path", "stand_in_path", "use_stand_in",
    "Event", "set_event_callback", "cancel", "cancel_on_sigint", "SigintCancel",
    "cancel_on_signals", "SignalCancel",
    "last_report", "job_report", "scale_records", "version",
    "ScaleConfig", "RegisterElement", "ItemRecord", "ExtendedItemRecord", "KestrolanEvent",
    "KestrolanScaleReport",
]

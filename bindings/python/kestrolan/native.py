"""Finding and loading the library, and the ctypes declaration of every export.

The library is looked for inside this package first (``kestrolan/libkestrolan.so``, or
``kestrolan/Kestrolan.dll``), then at the file that the ``KESTROLAN_LIBRARY`` environment
variable names, then by the system's own search (``LD_LIBRARY_PATH`` and the system folders;
on Windows the program's folder and ``PATH``). ``load(path)`` names the file instead."""
import ctypes
import os
import sys
import threading
from typing import Any, Callable, Dict, List, Optional, Tuple

from .errors import LibraryNotFound
from .records import (ExtendedItemRecord, ItemRecord, KestrolanEvent, KestrolanScaleReport,
                      RegisterElement, ScaleConfig)

WINDOWS = sys.platform == "win32"
# A 32-bit Windows library takes every call, and makes the event callback, as __stdcall.
STDCALL = WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4
_LOADER: Callable[[str], ctypes.CDLL] = getattr(ctypes, "WinDLL") if STDCALL else ctypes.CDLL
LIBRARY_NAME = "Kestrolan.dll" if WINDOWS else "libkestrolan.so"
COMMUNICATION_LIBRARY_NAME = "Wirex.dll" if WINDOWS else "libwirex.so"
LIBRARY_VARIABLE = "KESTROLAN_LIBRARY"
PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))
# The stand-in communication library that the wheel carries for trying the package against
# simulated scales. It is never used unless the host asks for it (use_stand_in).
STAND_IN_FOLDER = os.path.join(PACKAGE_FOLDER, "stand-in-communication-library")

_P = ctypes.POINTER
_i32 = ctypes.c_int32
_i64 = ctypes.c_int64
_text = ctypes.c_char_p
_SEND_TAIL = [_i32, _i32]  # showWindow, closeTime
_FILES = [_text, _text, _i32]  # iniPath, itemsPath, format
_RECEIVE = [_P(_i32), _P(ctypes.c_uint8), _i64, _i32, _i64, _i32, _i32, _text]
EVENT_CALLBACK = (getattr(ctypes, "WINFUNCTYPE") if STDCALL else ctypes.CFUNCTYPE)(
    None, _P(KestrolanEvent), ctypes.c_void_p)

# Every export of kestrolan.h: name -> (result, arguments). bindings/check_bindings.py reads
# these names and fails the tests for an export of the header that is missing here.
PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    "RegistersSend": (_text, [_P(ScaleConfig), _i32, _P(RegisterElement), _i32] + _SEND_TAIL),
    "RegistersSend2": (_text, [_P(ScaleConfig), _i32, _P(RegisterElement), _i32] + _SEND_TAIL),
    "ItemsSend": (_text, [_P(ScaleConfig), _i32, _P(ItemRecord), _i32] + _SEND_TAIL),
    "ItemsSend2": (_text, [_P(ScaleConfig), _i32, _P(ExtendedItemRecord), _i32] + _SEND_TAIL),
    "MultiImageSendBytes": (_text, [_P(ScaleConfig), _i32, _P(ctypes.c_uint8), _i32] + _SEND_TAIL),
    "DataSend": (_text, []),
    "DataSend2": (_text, []),
    "DataSend3": (_text, [_text]),
    "ReadRegister": (_i32, _RECEIVE),
    "ReadRegisterEx": (_i32, _RECEIVE),
    "CancelReadRegister": (_i32, [_P(_i32), _text]),
    "DataSync": (_text, []),
    "DataSync2": (_text, []),
    "DataSync3": (_text, [_text]),
    "CheckItems": (_text, [_P(ItemRecord), _i32]),
    "CheckItems2": (_text, [_P(ExtendedItemRecord), _i32]),
    "KestrolanSetEventCallback": (None, [EVENT_CALLBACK, ctypes.c_void_p]),
    "KestrolanCancel": (_i32, []),
    "KestrolanLastReport": (_text, []),
    "KestrolanReportScaleCount": (_i32, []),
    "KestrolanReportScale": (_i32, [_i32, _P(KestrolanScaleReport)]),
    "KestrolanVersion": (_text, []),
    "KestrolanSetOption": (_i32, [_i32, _i64]),
    "KestrolanGetOption": (_i64, [_i32]),
    "DataSendFiles": (_text, _FILES),
    "DataSyncFiles": (_text, _FILES),
    "DataSyncPlan": (_text, _FILES),
    "CheckFiles": (_text, _FILES),
}

_library: Optional[ctypes.CDLL] = None
_stand_in: Optional[ctypes.CDLL] = None
_lock = threading.Lock()


def _system_search() -> str:
    if WINDOWS:
        return "the system's search for %s (the program's folder, the system folders, PATH)" \
            % LIBRARY_NAME
    return "the system's search for %s (LD_LIBRARY_PATH=%s, /etc/ld.so.cache, the system " \
        "folders)" % (LIBRARY_NAME, os.environ.get("LD_LIBRARY_PATH", ""))


def _candidates() -> List[Tuple[Optional[str], str]]:
    """(what to load, how to name it in an error), in the package's order; None for a place
    that names nothing."""
    found: List[Tuple[Optional[str], str]] = [
        (os.path.join(PACKAGE_FOLDER, LIBRARY_NAME), os.path.join(PACKAGE_FOLDER, LIBRARY_NAME))]
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        if os.path.isdir(named):
            named = os.path.join(named, LIBRARY_NAME)
        found.append((named, "%s (from %s)" % (named, LIBRARY_VARIABLE)))
    else:
        found.append((None, "%s: not set" % LIBRARY_VARIABLE))
    found.append((LIBRARY_NAME, _system_search()))
    return found


def _declare(library: ctypes.CDLL) -> None:
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library (once) from path, or by the package's order, and declares every
    export. Raises LibraryNotFound naming the file and every place tried."""
    global _library
    with _lock:
        if _library is not None and path is None:
            return _library
        candidates: List[Tuple[Optional[str], str]] = [(path, path)] if path else _candidates()
        tried: List[str] = []
        for candidate, name in candidates:
            if candidate is None:
                tried.append(name)
                continue
            try:
                library = _LOADER(candidate)
                break
            except OSError as error:
                tried.append("%s: %s" % (name, error))
        else:
            raise LibraryNotFound(LIBRARY_NAME, tried)
        _declare(library)
        _library = library
        return library


def library_path() -> Optional[str]:
    """The file the library was loaded from, when it is loaded."""
    return _library._name if _library is not None else None


def communication_library_folders() -> List[str]:
    """Where the loaded library looks for the communication library, in its order."""
    folders = []
    loaded = library_path()
    if WINDOWS:
        folders.append("the system's search (the program's folder, the system folders, PATH)")
        if loaded and os.path.dirname(loaded):
            folders.append(os.path.dirname(os.path.abspath(loaded)))
        return folders
    if loaded and os.path.dirname(loaded):
        folders.append(os.path.dirname(os.path.abspath(loaded)))
        real = os.path.dirname(os.path.realpath(loaded))
        if real not in folders:
            folders.append(real)
    program = os.path.dirname(os.path.realpath("/proc/self/exe" if os.path.exists(
        "/proc/self/exe") else sys.executable))
    if program not in folders:
        folders.append(program)
    folders.append("the system's search (LD_LIBRARY_PATH=%s, the system folders)"
                   % os.environ.get("LD_LIBRARY_PATH", ""))
    return folders


def stand_in_path() -> Optional[str]:
    """The stand-in communication library that this package carries, if it carries one."""
    path = os.path.join(STAND_IN_FOLDER, COMMUNICATION_LIBRARY_NAME)
    return path if os.path.exists(path) else None


def use_stand_in(path: Optional[str] = None) -> str:
    """Makes the sends of this process use the stand-in communication library (or the one at
    path), for trying a host against simulated scales. Call it before the first send. A
    communication library beside the Kestrolan library itself is still found first."""
    global _stand_in
    path = path or stand_in_path()
    if not path:
        raise LibraryNotFound(COMMUNICATION_LIBRARY_NAME, [
            "%s: this package carries no stand-in" % STAND_IN_FOLDER])
    with _lock:
        if _stand_in is None:
            try:
                # Loaded under its own name, the library's search by that name finds it.
                _stand_in = ctypes.CDLL(path)
            except OSError as error:
                raise LibraryNotFound(COMMUNICATION_LIBRARY_NAME, ["%s: %s" % (path, error)])
    return path

"""The exceptions of this package. Every one is a KestrolanError."""
from typing import List, Optional


class KestrolanError(Exception):
    """Base of the errors raised by this package."""


class LibraryNotFound(KestrolanError):
    """libkestrolan.so (Kestrolan.dll) could not be loaded from any of the places tried."""

    def __init__(self, name: str, tried: List[str]):
        self.name = name
        self.tried = tried
        super().__init__("%s could not be loaded; tried, in this order:\n  %s"
                         % (name, "\n  ".join(tried)))


class CommunicationLibraryNotFound(KestrolanError):
    """A send answered "No Wirex.dll": the library found no usable communication library, so
    nothing was sent. `result` is the send's result; `folders` the places the library looks in,
    in its order."""

    def __init__(self, name: str, folders: List[str], result: object, detail: str = ""):
        self.name = name
        self.folders = folders
        self.result = result
        text = "%s could not be loaded, nothing was sent; the library looks in:\n  %s" % (
            name, "\n  ".join(folders))
        if detail:
            text += "\n" + detail
        super().__init__(text)


class FieldValueError(KestrolanError, ValueError):
    """A value that does not fit the field it is for (an integer outside its C type's range, a
    text holding a NUL, a text the code page cannot hold). Nothing was sent. `field` names it as
    the call's argument does, e.g. "items[3].item_code"."""

    def __init__(self, field: str, value: object, why: str):
        self.field = field
        self.value = value
        super().__init__("%s: %s" % (field, why))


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
        meaning: Optional[str]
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

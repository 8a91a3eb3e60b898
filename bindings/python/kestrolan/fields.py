"""The host's records (Scale, Item, ExtendedItem) and how each of their fields is put into the
library's structures. Every field is checked against its C type before anything is sent: an
integer outside its type's range, a float that is no number a double can hold, or a text with a
NUL raises FieldValueError naming the field, instead of being wrapped or cut by ctypes on the
way. Narrower meanings (an address of 0 to 99, a port of 1 to 65535, an item code of six
digits) are the library's to judge: it reports them per scale, and CheckItems finds them."""
import ctypes
import os
import sys
from dataclasses import dataclass
from typing import Any, ClassVar, Dict, List, Optional, Sequence, Tuple, Type

from .errors import FieldValueError
from .records import ExtendedItemRecord, ItemRecord, ScaleConfig

ENCODING = "mbcs" if sys.platform == "win32" else "cp1252"

INT32 = "int32"
UINT32 = "uint32"
INT64 = "int64"
DOUBLE = "double"
TEXT = "text"  # encoded in the code page
PATH = "path"  # as the file system names it
CHAR = "char"  # one byte of the code page

RANGES: Dict[str, Tuple[int, int]] = {
    INT32: (-(2 ** 31), 2 ** 31 - 1),
    UINT32: (0, 2 ** 32 - 1),
    INT64: (-(2 ** 63), 2 ** 63 - 1),
}


def check_integer(field: str, value: Any, kind: str = INT32) -> int:
    """value as an int that fits the C type kind, else FieldValueError (TypeError for a value
    that is no integer at all)."""
    if isinstance(value, float) or not hasattr(value, "__index__"):
        raise TypeError("%s: an integer is needed, not %r" % (field, value))
    number = int(value.__index__())
    low, high = RANGES[kind]
    if not low <= number <= high:
        raise FieldValueError(field, value, "%d does not fit %s (%d to %d)"
                              % (number, kind, low, high))
    return number


def check_double(field: str, value: Any) -> float:
    """A number as the double the record holds. NaN and the infinities pass: the library
    clamps them as it documents, and CheckItems reports them."""
    if isinstance(value, (str, bytes)) or not isinstance(value, (int, float)) and \
            not hasattr(value, "__float__"):
        raise TypeError("%s: a number is needed, not %r" % (field, value))
    try:
        number = float(value)
    except OverflowError:
        raise FieldValueError(field, value, "%r is beyond the range of a double" % (value,))
    return number


def check_text(field: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError("%s: a str is needed, not %r" % (field, value))
    if "\0" in value:
        raise FieldValueError(field, value, "a NUL at position %d would cut the text there"
                              % value.index("\0"))
    return value


def encode_text(field: str, value: str, encoding: str) -> bytes:
    try:
        return check_text(field, value).encode(encoding)
    except UnicodeEncodeError as e:
        raise UnicodeEncodeError(e.encoding, e.object, e.start, e.end,
                                 "%s: %s" % (field, e.reason)) from None


def encode_path(field: str, value: str) -> bytes:
    check_text(field, value)
    return value.encode("mbcs") if sys.platform == "win32" else os.fsencode(value)


def decode_path(value: str) -> str:
    """A path that the library's JSON gives back (each byte of the host's path as the code point
    of its value) as the file system names it; a text holding a character beyond 0xFF is the
    library's own and is kept as it is."""
    if any(ord(c) > 0xFF for c in value):
        return value
    raw = value.encode("latin-1")
    return raw.decode("mbcs", "replace") if sys.platform == "win32" else os.fsdecode(raw)


def check_value(field: str, value: Any, kind: str) -> Any:
    if kind in RANGES:
        return check_integer(field, value, kind)
    if kind == DOUBLE:
        return check_double(field, value)
    if kind == CHAR:
        check_text(field, value)
        if len(value) != 1:
            raise FieldValueError(field, value, "one character is needed")
        return value
    return check_text(field, value)


class _Record:
    """Checks its fields when made; the sends check them again as they fill the records, so a
    field changed later is caught too."""

    # dataclass field -> (the structure's field, kind)
    LAYOUT: ClassVar[Dict[str, Tuple[str, str]]] = {}

    def __post_init__(self) -> None:
        for name, (_, kind) in self.LAYOUT.items():
            setattr(self, name, check_value("%s.%s" % (type(self).__name__, name),
                                            getattr(self, name), kind))


@dataclass
class Scale(_Record):
    ip_address: str
    master_address: int = 1
    tx_port: int = 3001
    rx_port: int = 3000
    model: str = ""
    display: str = ""
    sections: str = ""
    group: int = 0
    logs_path: str = ""

    LAYOUT = {
        "ip_address": ("IpAddress", TEXT), "master_address": ("MasterAddress", INT32),
        "tx_port": ("TxPort", INT32), "rx_port": ("RxPort", INT32), "model": ("Model", TEXT),
        "display": ("Display", TEXT), "sections": ("Sections", TEXT), "group": ("Group", INT32),
        "logs_path": ("LogsPath", PATH),
    }


@dataclass
class Item(_Record):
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

    LAYOUT = {
        "item_code": ("itemCode", UINT32), "sub_code": ("subCode", INT32),
        "amount": ("amount", DOUBLE), "description": ("description", TEXT),
        "single_digit": ("singleDigit", INT32), "four_digits": ("fourDigits", INT32),
        "date_text": ("dateText", TEXT), "closing_digit": ("closingDigit", INT32),
        "extra_number": ("extraNumber", INT32), "extra_number2": ("extraNumber2", INT32),
        "long_text": ("longText", TEXT),
    }


@dataclass
class ExtendedItem(_Record):
    item_code: int
    register_kind: str = "M"  # "A", "B" or "M" (anything else sends "AGM")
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

    LAYOUT = {
        "register_kind": ("registerKind", CHAR), "item_code": ("itemCode", UINT32),
        "sub_code": ("subCode", INT32), "amount": ("amount", DOUBLE),
        "description": ("description", TEXT), "description2": ("description2", TEXT),
        "single_digit": ("singleDigit", INT32), "four_digits": ("fourDigits", INT32),
        "two_digits_a": ("twoDigitsA", INT32), "two_digits_b": ("twoDigitsB", INT32),
        "two_digits_c": ("twoDigitsC", INT32), "second_amount": ("secondAmount", DOUBLE),
        "date_text": ("dateText", TEXT), "second_date_text": ("secondDateText", TEXT),
        "third_amount": ("thirdAmount", DOUBLE), "short_text": ("shortText", TEXT),
        "two_digits_d": ("twoDigitsD", INT32), "two_digits_e": ("twoDigitsE", INT32),
        "closing_digit": ("closingDigit", INT32), "long_text": ("longText", TEXT),
    }


class Texts:
    """Encodes texts and keeps the bytes alive while the records point at them."""

    def __init__(self, encoding: Optional[str]):
        self.encoding = encoding or ENCODING
        self.kept: List[bytes] = []

    def text(self, field: str, value: Any) -> bytes:
        data = encode_text(field, value, self.encoding)
        self.kept.append(data)
        return data

    def path(self, field: str, value: Any) -> bytes:
        data = encode_path(field, value)
        self.kept.append(data)
        return data


def fill(record: ctypes.Structure, host: _Record, where: str, texts: Texts) -> None:
    """Puts every field of host into record, each checked; where names host in errors."""
    for name, (target, kind) in host.LAYOUT.items():
        field = "%s.%s" % (where, name)
        value = getattr(host, name)
        if kind == TEXT:
            setattr(record, target, texts.text(field, value))
        elif kind == PATH:
            setattr(record, target, texts.path(field, value))
        elif kind == CHAR:
            byte = texts.text(field, check_value(field, value, CHAR))
            if len(byte) != 1:
                raise FieldValueError(field, value, "one single-byte character is needed")
            setattr(record, target, byte)
        else:
            setattr(record, target, check_value(field, value, kind))


def record_array(structure: Type[ctypes.Structure], hosts: Sequence[_Record], where: str,
                 texts: Texts) -> Any:
    """A ctypes array of structure filled from hosts (at least one element, so that an empty
    job still passes a valid pointer)."""
    array = (structure * max(len(hosts), 1))()
    for n, (record, host) in enumerate(zip(array, hosts)):
        fill(record, host, "%s[%d]" % (where, n), texts)
    return array


def scale_array(scales: Sequence[Scale], texts: Texts) -> Any:
    return record_array(ScaleConfig, scales, "scales", texts)


def item_array(items: Sequence[Item], texts: Texts) -> Any:
    return record_array(ItemRecord, items, "items", texts)


def extended_item_array(items: Sequence[ExtendedItem], texts: Texts) -> Any:
    return record_array(ExtendedItemRecord, items, "items", texts)


def count(field: str, values: Sequence[Any]) -> int:
    return check_integer("len(%s)" % field, len(values), INT32)


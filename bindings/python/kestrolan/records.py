"""The records of kestrolan.h as ctypes structures, with their x64 layouts.

Text fields are ``c_char_p``: they point at bytes that the caller keeps alive until the call
returns (the wrappers in this package do that for you).
"""
import ctypes

c_char_p = ctypes.c_char_p
c_int32 = ctypes.c_int32
c_uint32 = ctypes.c_uint32
c_uint64 = ctypes.c_uint64
c_double = ctypes.c_double


class ScaleConfig(ctypes.Structure):
    """One scale of a send job (64 bytes)."""

    _fields_ = [
        ("MasterAddress", c_int32),  # 0 to 99: two-digit prefix of every register
        ("reserved0", c_int32),
        ("IpAddress", c_char_p),  # dotted IPv4 address, at most 19 characters
        ("TxPort", c_int32),  # port for reconnections
        ("RxPort", c_int32),  # port for the first connection
        ("Model", c_char_p),  # "500RANGE" selects range mode 0
        ("Display", c_char_p),
        ("Sections", c_char_p),
        ("Group", c_int32),  # 0 to 99, replaces the two characters after "X4"
        ("reserved1", c_int32),
        ("LogsPath", c_char_p),  # handed to every call of the communication library
    ]


class RegisterElement(ctypes.Structure):
    """One ready-made register (16 bytes): type and body, without the address."""

    _fields_ = [("text", c_char_p), ("unused", c_uint64)]


class ItemRecord(ctypes.Structure):
    """One item record for ItemsSend (64 bytes)."""

    _fields_ = [
        ("itemCode", c_uint32),
        ("subCode", c_int32),
        ("amount", c_double),  # sent in hundredths
        ("description", c_char_p),  # first 20 bytes are sent
        ("singleDigit", c_int32),
        ("fourDigits", c_int32),
        ("dateText", c_char_p),  # day, month, year separated by "/" or "."
        ("closingDigit", c_int32),
        ("extraNumber", c_int32),
        ("extraNumber2", c_int32),
        ("reserved0", c_int32),
        ("longText", c_char_p),  # not sent by ItemsSend
    ]


class ExtendedItemRecord(ctypes.Structure):
    """One extended item record for ItemsSend2 (128 bytes)."""

    _fields_ = [
        ("registerKind", ctypes.c_char),  # b"A", b"B" or b"M"
        ("reserved0", ctypes.c_char * 3),
        ("itemCode", c_uint32),
        ("subCode", c_int32),
        ("reserved1", c_int32),
        ("amount", c_double),  # hundredths
        ("description", c_char_p),
        ("description2", c_char_p),
        ("singleDigit", c_int32),
        ("fourDigits", c_int32),
        ("twoDigitsA", c_int32),
        ("twoDigitsB", c_int32),
        ("twoDigitsC", c_int32),
        ("reserved2", c_int32),
        ("secondAmount", c_double),  # hundredths
        ("dateText", c_char_p),
        ("secondDateText", c_char_p),
        ("thirdAmount", c_double),  # thousandths
        ("shortText", c_char_p),  # first 13 bytes are sent
        ("twoDigitsD", c_int32),
        ("twoDigitsE", c_int32),
        ("closingDigit", c_int32),
        ("reserved3", c_int32),
        ("longText", c_char_p),  # up to 2048 bytes, sent as "X400" text registers
    ]


class KestrolanEvent(ctypes.Structure):
    """One event of a send job (48 bytes), valid only during the callback."""

    _fields_ = [
        ("size", c_int32),  # sizeof(KestrolanEvent) as the library was built
        ("kind", c_int32),  # 1 job started ... 9 job finished
        ("scaleIndex", c_int32),  # index into the job's scales; -1 for job events
        ("masterAddress", c_int32),
        ("ipAddress", c_char_p),  # the host's IpAddress text; null for job events
        ("done", ctypes.c_int64),  # registers or image chunks accepted so far
        ("total", ctypes.c_int64),
        ("code", c_int32),  # outcome, the communication library's answer, or cancelled (1)
        ("reserved", c_int32),
    ]


class KestrolanScaleReport(ctypes.Structure):
    """One scale of the last job's report as a fixed record (76 bytes, no pointers, the same on
    every platform): what KestrolanReportScale fills."""

    _fields_ = [
        ("masterAddress", c_int32),
        ("address", ctypes.c_char * 20),  # the scale's IpAddress, cut to 19 bytes
        ("txPort", c_int32),
        ("rxPort", c_int32),
        ("outcome", c_int32),  # Outcome code
        ("outcomeText", ctypes.c_char * 20),  # "ok", "connect_failed", ...
        ("accepted", c_int32),
        ("total", c_int32),
        ("retries", c_int32),
        ("reconnections", c_int32),
        ("passedOver", c_int32),
    ]


assert ctypes.sizeof(KestrolanScaleReport) == 76
assert KestrolanScaleReport.outcomeText.offset == 36 and KestrolanScaleReport.passedOver.offset == 72

LAYOUTS = {
    ScaleConfig: (64, {"IpAddress": 8, "TxPort": 16, "Model": 24, "Group": 48, "LogsPath": 56}),
    RegisterElement: (16, {"unused": 8}),
    ItemRecord: (64, {"amount": 8, "description": 16, "dateText": 32, "longText": 56}),
    ExtendedItemRecord: (
        128,
        {"itemCode": 4, "amount": 16, "secondAmount": 64, "thirdAmount": 88,
         "shortText": 96, "closingDigit": 112, "longText": 120},
    ),
    KestrolanEvent: (48, {"ipAddress": 16, "done": 24, "total": 32, "code": 40}),
}

if ctypes.sizeof(ctypes.c_void_p) == 8:
    for _record, (_size, _offsets) in LAYOUTS.items():
        assert ctypes.sizeof(_record) == _size, _record.__name__
        for _field, _offset in _offsets.items():
            assert getattr(_record, _field).offset == _offset, (_record.__name__, _field)

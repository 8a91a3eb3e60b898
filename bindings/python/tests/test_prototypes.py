"""Every declaration of the package has the header's result and argument types: a ctypes
declaration with a wrong width or a missing argument would pass garbage without a word."""
import ctypes
import os
import re
import sys

import pytest

import kestrolan
from conftest import HERE
from kestrolan.native import EVENT_CALLBACK

sys.path.insert(0, os.path.join(HERE, "..", ".."))
import check_bindings  # noqa: E402

HEADER = check_bindings.DEFAULTS["header"]
P = ctypes.POINTER
C_TYPES = {
    "void": None, "int32_t": ctypes.c_int32, "int64_t": ctypes.c_int64,
    "const char*": ctypes.c_char_p, "int32_t*": P(ctypes.c_int32),
    "const int32_t*": P(ctypes.c_int32), "uint8_t*": P(ctypes.c_uint8),
    "const uint8_t*": P(ctypes.c_uint8), "void*": ctypes.c_void_p,
    "KestrolanEventCallback": EVENT_CALLBACK,
    "const ScaleConfig*": P(kestrolan.ScaleConfig),
    "const RegisterElement*": P(kestrolan.RegisterElement),
    "const ItemRecord*": P(kestrolan.ItemRecord),
    "const ExtendedItemRecord*": P(kestrolan.ExtendedItemRecord),
    "KestrolanScaleReport*": P(kestrolan.KestrolanScaleReport),
}


def header_prototypes():
    """name -> (result type, [argument types]) as the header spells them."""
    text = check_bindings.without_c_comments(open(HEADER).read())
    found = {}
    for result, name, arguments in re.findall(
            r"^KESTROLAN_API\s+([^;()]*?)\s*\b(\w+)\s*\(([^)]*)\)\s*;", text, re.M):
        types = []
        for argument in arguments.split(","):
            argument = " ".join(argument.split())
            if argument in ("void", ""):
                continue
            # The type is all but the parameter's name; a "*" sticks to the type.
            kind, _, parameter = argument.rpartition(" ")
            if parameter.startswith("*"):
                kind += "*"
            types.append(re.sub(r"\s*\*", "*", kind))
        # The calling convention's macro is no part of the result's type.
        result = re.sub(r"\bKESTROLAN_CALL\b", "", result).strip()
        found[name] = (re.sub(r"\s*\*", "*", result), types)
    return found


PROTOTYPES = header_prototypes()


def test_the_header_is_read_whole():
    assert sorted(PROTOTYPES) == sorted(check_bindings.header_exports(HEADER))


@pytest.mark.parametrize("name", sorted(PROTOTYPES))
def test_each_declaration_has_the_header_s_types(name):
    result, arguments = PROTOTYPES[name]
    declared_result, declared_arguments = kestrolan.PROTOTYPES[name]
    assert declared_result is C_TYPES[result]
    assert declared_arguments == [C_TYPES[a] for a in arguments]

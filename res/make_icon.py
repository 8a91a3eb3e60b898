#!/usr/bin/env python3
"""Writes kestrolan.ico: icon group 101, one 16 x 16 image with 16 colours (4 bits a pixel).

The glyph is a scale whose body is a small grid of status rows, like the progress window.
Run from anywhere: python3 res/make_icon.py (writes beside this script).
"""
import os
import struct

# The 16 standard colours.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]  # (red, green, blue); written as blue, green, red below

# One character a pixel, top row first. '.' is transparent.
KEY = {"K": 0, "8": 8, "7": 7, "B": 12, "W": 15, "G": 10, "R": 9}
GLYPH = [
    "................",
    ".KKKKKKKKKKKKKK.",
    ".K777777777777K.",
    "..KKKKKKKKKKKK..",
    ".......KK.......",
    ".......KK.......",
    ".KKKKKKKKKKKKKK.",
    ".KBBBBBBBBBBBBK.",
    ".KWWKWWWWKWWWWK.",
    ".KGGKGGGGKGGGGK.",
    ".KWWKWWWWKWWWWK.",
    ".KRRKRRRRKRRRRK.",
    ".KWWKWWWWKWWWWK.",
    ".KGGKGGGGKGGGGK.",
    ".KKKKKKKKKKKKKK.",
    "................",
]


def image_bytes():
    assert len(GLYPH) == 16 and all(len(row) == 16 for row in GLYPH)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(GLYPH):  # bitmaps are stored bottom-up
        for x in range(0, 16, 2):
            hi, lo = (KEY.get(c, 0) for c in row[x:x + 2])
            xor.append(hi << 4 | lo)
        bits = 0
        for x, c in enumerate(row):
            if c == ".":
                bits |= 1 << (15 - x)
        mask += struct.pack(">H", bits) + b"\0\0"  # rows padded to 32 bits
    header = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def main():
    image = image_bytes()
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 16, 16, 16, 0, 1, 4, len(image), 6 + 16)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kestrolan.ico")
    with open(path, "wb") as out:
        out.write(directory + entry + image)


if __name__ == "__main__":
    main()

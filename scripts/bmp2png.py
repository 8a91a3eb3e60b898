#!/usr/bin/python3
# bmp2png.py IN.bmp OUT.png: an uncompressed 24- or 32-bit BMP (as the window capture writes
# it) as an RGB PNG, with nothing but the standard library.
import struct
import sys
import zlib


def read_bmp(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError("not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits not in (24, 32) or compression not in (0, 3):
        raise ValueError("only uncompressed 24- and 32-bit BMP files are read")
    top_down = height < 0
    height = abs(height)
    step = bits // 8
    row_bytes = (width * step + 3) & ~3
    rows = []
    for y in range(height):
        source = y if top_down else height - 1 - y
        start = offset + source * row_bytes
        line = data[start:start + width * step]
        if len(line) < width * step:
            raise ValueError("the BMP file is cut short")
        rgb = bytearray(width * 3)
        rgb[0::3] = line[2::step]  # BMP pixels are blue, green, red (, unused)
        rgb[1::3] = line[1::step]
        rgb[2::3] = line[0::step]
        rows.append(bytes(rgb))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: bmp2png.py IN.bmp OUT.png\n")
        return 2
    try:
        width, height, rows = read_bmp(sys.argv[1])
        write_png(sys.argv[2], width, height, rows)
    except (OSError, ValueError, struct.error) as error:
        sys.stderr.write("bmp2png: %s: %s\n" % (sys.argv[1], error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

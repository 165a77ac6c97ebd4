#!/usr/bin/env python3
"""Converts a TrueColor XWD window dump (as `xwd` writes it) to a PNG, with the standard
library only; with a size, only that much of the top-left corner. Usage: xwd2png.py in.xwd out.png [WxH]"""
import struct
import sys
import zlib


def read_xwd(data, crop=None):
    header = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14:17]
    ncolors = header[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32) or depth < 24:
        raise SystemExit(f"xwd2png: only TrueColor ZPixmap dumps of 24 or 32 bits per pixel (format {pixmap_format}, {bits_per_pixel} bpp)")
    offset = header_size + ncolors * 12
    order = "<" if byte_order == 0 else ">"
    if crop:
        width, height = min(width, crop[0]), min(height, crop[1])
    shifts = [(mask & -mask).bit_length() - 1 for mask in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        start = offset + y * bytes_per_line
        if bits_per_pixel == 32:
            pixels = struct.unpack(f"{order}{width}I", data[start:start + width * 4])
        else:
            line = data[start:start + width * 3]
            pixels = [int.from_bytes(line[i:i + 3], "little" if byte_order == 0 else "big")
                      for i in range(0, len(line), 3)]
        row = bytearray(b"\0")
        for p in pixels:
            row += bytes(((p >> shifts[0]) & 0xFF, (p >> shifts[1]) & 0xFF, (p >> shifts[2]) & 0xFF))
        rows.append(bytes(row))
    return width, height, b"".join(rows)


def write_png(path, width, height, raw):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    size = tuple(int(v) for v in sys.argv[3].split("x")) if len(sys.argv) == 4 else None
    with open(sys.argv[1], "rb") as f:
        write_png(sys.argv[2], *read_xwd(f.read(), size))

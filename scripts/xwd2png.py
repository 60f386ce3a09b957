#!/usr/bin/env python3
"""Writes the non-black part of an Xvfb frame buffer file (XWD, 24/32 bit
TrueColor, as `Xvfb -fbdir` keeps it) as a PNG: the windows on an empty
screen. Standard library only.
    xwd2png.py <Xvfb_screen0> <out.png> [margin]"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    width, height = fields[4], fields[5]
    byte_order, bpp, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if version != 7 or bpp != 32:
        raise SystemExit(f"unsupported XWD: version {version}, {bpp} bits per pixel")
    start = header_size + 12 * ncolors
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + 4 * width]
        if byte_order == 0:  # LSBFirst: B G R x
            rows.append(bytes(b for i in range(0, len(line), 4) for b in (line[i + 2], line[i + 1], line[i])))
        else:  # MSBFirst: x R G B
            rows.append(bytes(b for i in range(0, len(line), 4) for b in line[i + 1:i + 4]))
    return width, height, rows


def crop(width, height, rows, margin):
    xs, ys = [], []
    for y, row in enumerate(rows):
        lit = [x for x in range(width) if row[3 * x:3 * x + 3] != b"\0\0\0"]
        if lit:
            ys.append(y)
            xs += (lit[0], lit[-1])
    if not ys:
        raise SystemExit("the screen is empty")
    x0, x1 = max(min(xs) - margin, 0), min(max(xs) + margin, width - 1)
    y0, y1 = max(ys[0] - margin, 0), min(ys[-1] + margin, height - 1)
    return x1 - x0 + 1, y1 - y0 + 1, [row[3 * x0:3 * (x1 + 1)] for row in rows[y0:y1 + 1]]


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    w, h, rows = read_xwd(sys.argv[1])
    write_png(sys.argv[2], *crop(w, h, rows, int(sys.argv[3]) if len(sys.argv) > 3 else 0))

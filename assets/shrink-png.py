#!/usr/bin/env python3
"""Rewrites RGBA PNG files as palette PNG files (at most 256 colours with transparency),
which keeps these flat-coloured pictures to a few KB. Usage: shrink-png.py FILE.png ..."""
import struct
import sys
import zlib


def read_rgba(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 6 and interlace == 0, "needs 8-bit RGBA, not interlaced"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    pixels = [tuple(row[x * 4:x * 4 + 4]) for row in rows for x in range(width)]
    return width, height, pixels


def quantize(pixels):
    # Fully transparent pixels are one colour; the rest are counted at 6 bits per channel
    # and the 255 most frequent become the palette.
    def key(p):
        return (0, 0, 0, 0) if p[3] == 0 else tuple(v & 0xFC for v in p)
    counts = {}
    for p in pixels:
        k = key(p)
        counts[k] = counts.get(k, 0) + 1
    palette = sorted(counts, key=lambda k: -counts[k])[:256]
    index = {c: i for i, c in enumerate(palette)}
    cache = {}

    def nearest(k):
        if k in index:
            return index[k]
        if k not in cache:
            cache[k] = min(range(len(palette)), key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], k)))
        return cache[k]
    return palette, [nearest(key(p)) for p in pixels]


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def write_palette(path, width, height, palette, indices):
    raw = b"".join(b"\x00" + bytes(indices[y * width:(y + 1) * width]) for y in range(height))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(c[:3]) for c in palette))
    png += chunk(b"tRNS", bytes(c[3] for c in palette))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    open(path, "wb").write(png)


for path in sys.argv[1:]:
    w, h, px = read_rgba(path)
    pal, idx = quantize(px)
    write_palette(path, w, h, pal, idx)

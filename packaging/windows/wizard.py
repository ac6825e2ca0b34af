#!/usr/bin/env python3
"""Draws the picture of the installer's welcome and finish pages: the program's icon on the
night-blue of its pages, as the 164 by 314 pixel, 24-bit BMP that NSIS's wizard pages take.

    wizard.py assets/icon-256.png out.bmp

Reads 8-bit PNGs (palette with transparency, RGB or RGBA) with the standard library alone.
"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 164, 314
TOP, BOTTOM = (0x13, 0x2A, 0x57), (0x07, 0x13, 0x31)  # the pages' --panel and --night
GOLD = (0xF0, 0xC0, 0x4F)


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG file")
    pos, chunks, idat = 8, {}, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    channels = {3: 1, 2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError(path + ": only 8-bit, non-interlaced palette, RGB or RGBA images")
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1 : pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    if colour == 3:
        palette = chunks[b"PLTE"]
        alpha = chunks.get(b"tRNS", b"")
        table = [
            tuple(palette[3 * i : 3 * i + 3]) + (alpha[i] if i < len(alpha) else 255,)
            for i in range(len(palette) // 3)
        ]
        return width, height, [[table[v] for v in row] for row in rows]
    if colour == 2:
        return width, height, [[tuple(row[i : i + 3]) + (255,) for i in range(0, stride, 3)] for row in rows]
    return width, height, [[tuple(row[i : i + 4]) for i in range(0, stride, 4)] for row in rows]


def halve(width, height, pixels):
    """Half the size, each pixel the alpha-weighted mean of four."""
    out = []
    for y in range(0, height - 1, 2):
        row = []
        for x in range(0, width - 1, 2):
            quad = [pixels[y][x], pixels[y][x + 1], pixels[y + 1][x], pixels[y + 1][x + 1]]
            alpha = sum(p[3] for p in quad)
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            row.append(tuple(sum(p[c] * p[3] for p in quad) // alpha for c in range(3)) + (alpha // 4,))
        out.append(row)
    return width // 2, height // 2, out


def main():
    source, target = sys.argv[1], sys.argv[2]
    width, height, icon = read_png(source)
    while width > 128:
        width, height, icon = halve(width, height, icon)
    canvas = []
    for y in range(HEIGHT):
        t = y / (HEIGHT - 1)
        canvas.append([tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))] * WIDTH)
    left, top = (WIDTH - width) // 2, 56
    for y in range(height):
        row = list(canvas[top + y])
        for x in range(width):
            r, g, b, a = icon[y][x]
            under = row[left + x]
            row[left + x] = tuple((c * a + u * (255 - a)) // 255 for c, u in zip((r, g, b), under))
        canvas[top + y] = row
    line = top + height + 28
    for y in (line, line + 1):
        canvas[y] = [GOLD if 40 <= x < WIDTH - 40 else p for x, p in enumerate(canvas[y])]

    row_size = (WIDTH * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(canvas):  # BMP rows run bottom-up
        line_bytes = bytearray()
        for r, g, b in row:
            line_bytes += bytes((b, g, r))
        pixels += line_bytes + bytes(row_size - len(line_bytes))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(target, "wb") as out:
        out.write(header + info + pixels)


if __name__ == "__main__":
    main()

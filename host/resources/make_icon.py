#!/usr/bin/env python3
"""Packs the logo's PNG renderings (assets/icon-<size>.png) into host/resources/icon.ico,
the icon group of the Windows executable. PNG-compressed entries, largest first."""
import pathlib
import struct

root = pathlib.Path(__file__).resolve().parents[2]
sizes = [256, 64, 48, 32, 24, 16]
images = [(root / "assets" / f"icon-{size}.png").read_bytes() for size in sizes]

header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries, data = b"", b""
for size, png in zip(sizes, images):
    side = 0 if size == 256 else size  # 0 stands for 256 in the directory entry
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset + len(data))
    data += png
(root / "host" / "resources" / "icon.ico").write_bytes(header + entries + data)

#!/usr/bin/env bash
# Renders the pictures from their .svg sources: emblem.png and logo.png (192 by 192), the
# logo at the six icon sizes, and icon.ico holding those six as PNG images.
# Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 192 -h 192 emblem.svg -o emblem.png
rsvg-convert -w 192 -h 192 logo.svg -o logo.png
for size in 256 64 48 32 24 16; do rsvg-convert -w $size -h $size logo.svg -o icon-$size.png; done
/usr/bin/python3 shrink-png.py emblem.png logo.png icon-*.png
/usr/bin/python3 - <<'PY'
import struct
sizes = [256, 64, 48, 32, 24, 16]
images = [open(f"icon-{s}.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in zip(sizes, images):
    out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(out + b"".join(images))
PY

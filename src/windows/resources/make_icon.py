#!/usr/bin/env python3
"""Puts PNG images together into one Windows .ico file, each image stored as
PNG, 32 bits per pixel, in the order given:

    make_icon.py OUT.ico IN.png...

Every input must be a square 8-bit RGBA PNG (as rsvg-convert writes) of at
most 256 pixels."""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(data, name):
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"make_icon: {name} is not a PNG")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height or not 1 <= width <= 256:
        sys.exit(f"make_icon: {name} is {width} x {height}, not square up to 256")
    if depth != 8 or colour != 6:
        sys.exit(f"make_icon: {name} is not 8-bit RGBA")
    return width


def main(out, inputs):
    images = []
    for name in inputs:
        with open(name, "rb") as f:
            data = f.read()
        images.append((png_size(data, name), data))
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, bodies = b"", b""
    for size, data in images:
        # A side of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        bodies += data
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + bodies)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])

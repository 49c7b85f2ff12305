#!/usr/bin/python3
"""Draws one segmentation level as a colour picture.

    tools/level_picture.py [--borders] LABELFILE PICTURE.png

Every region of the .label file gets a colour of its own, the same for the
same label on every run; the picture is an 8-bit RGB PNG of the map's size.
With --borders the regions' borders are drawn in black: a pixel whose right
or lower neighbour lies in another region (the boundary rule of the
benchmark's human segmentations), so a border is one pixel wide.
"""

import os
import struct
import sys
import zlib

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import tulvane_files  # noqa: E402


def label_colours(count):
    """`count` colours spread around the hue circle, light enough to tell apart."""
    golden = 0.6180339887498949
    hues = (np.arange(count) * golden) % 1.0
    # HSV to RGB with saturation 0.55 and value 0.95.
    h6 = hues * 6.0
    sector = np.floor(h6).astype(int) % 6
    f = h6 - np.floor(h6)
    v, s = 0.95, 0.55
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    table = np.stack([
        np.choose(sector, [v, q, p, p, t, v]),
        np.choose(sector, [t, v, v, q, p, p]),
        np.choose(sector, [p, p, t, v, v, q]),
    ], axis=1)
    return np.round(table * 255).astype(np.uint8)


def png_bytes(rgb):
    """The bytes of an 8-bit RGB PNG of the array `rgb` (height x width x 3)."""
    height, width, _ = rgb.shape
    rows = b"".join(b"\0" + rgb[y].tobytes() for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def border_mask(labels):
    """True where the right or the lower neighbour carries another label."""
    mask = np.zeros(labels.shape, dtype=bool)
    mask[:, :-1] |= labels[:, :-1] != labels[:, 1:]
    mask[:-1, :] |= labels[:-1, :] != labels[1:, :]
    return mask


def main(argv):
    args = argv[1:]
    borders = bool(args) and args[0] == "--borders"
    if borders:
        args = args[1:]
    if len(args) != 2:
        print("usage: level_picture.py [--borders] LABELFILE PICTURE.png")
        return 255
    level = tulvane_files.read_label_file(args[0])
    colours = label_colours(level.nRegions)
    labels = level.labels.reshape(level.height, level.width)
    picture = colours[labels - 1]
    if borders:
        picture[border_mask(labels)] = 0
    with open(args[1], "wb") as out:
        out.write(png_bytes(picture))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

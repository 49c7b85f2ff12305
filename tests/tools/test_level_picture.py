"""tools/level_picture.py: one colour per region, the map's size, the same bytes every run."""

import os
import struct
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "level_picture.py")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import level_picture  # noqa: E402

from PIL import Image as PIL  # noqa: E402


def label_file(width, height, rows):
    flat = [v for row in rows for v in row]
    return struct.pack("<%di" % (3 + len(flat)), width, height, max(flat), *flat)


def test_every_region_gets_its_own_colour_and_pixels_keep_their_place(tmp_path):
    rows = [[1, 1, 2, 2],
            [3, 1, 2, 4],
            [3, 3, 4, 4]]
    (tmp_path / "a.label").write_bytes(label_file(4, 3, rows))
    picture = tmp_path / "a.png"
    run = subprocess.run([sys.executable, TOOL, str(tmp_path / "a.label"), str(picture)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    image = np.asarray(PIL.open(picture).convert("RGB"))
    assert image.shape == (3, 4, 3)
    colour_of = {}
    for y, row in enumerate(rows):
        for x, label in enumerate(row):
            colour_of.setdefault(label, tuple(image[y, x]))
            assert tuple(image[y, x]) == colour_of[label]
    assert len(set(colour_of.values())) == 4
    first = picture.read_bytes()
    subprocess.run([sys.executable, TOOL, str(tmp_path / "a.label"), str(picture)], check=True)
    assert picture.read_bytes() == first


def test_borders_are_black_where_the_right_or_lower_neighbour_differs(tmp_path):
    rows = [[1, 1, 2, 2],
            [3, 1, 2, 4],
            [3, 3, 4, 4]]
    border = [[1, 1, 0, 1],
              [1, 1, 1, 0],
              [0, 1, 0, 0]]
    (tmp_path / "a.label").write_bytes(label_file(4, 3, rows))
    plain, drawn = tmp_path / "plain.png", tmp_path / "drawn.png"
    subprocess.run([sys.executable, TOOL, str(tmp_path / "a.label"), str(plain)], check=True)
    run = subprocess.run([sys.executable, TOOL, "--borders", str(tmp_path / "a.label"), str(drawn)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    plain_image = np.asarray(PIL.open(plain).convert("RGB"))
    drawn_image = np.asarray(PIL.open(drawn).convert("RGB"))
    for y, row in enumerate(border):
        for x, on in enumerate(row):
            expected = (0, 0, 0) if on else tuple(plain_image[y, x])
            assert tuple(drawn_image[y, x]) == expected, (x, y)


def test_many_labels_stay_distinct():
    colours = level_picture.label_colours(300)
    assert len({tuple(c) for c in colours}) == 300


def test_wrong_arguments_print_the_usage():
    run = subprocess.run([sys.executable, TOOL], capture_output=True, text=True)
    assert run.returncode == 255
    assert run.stdout.startswith("usage: level_picture.py [--borders]")

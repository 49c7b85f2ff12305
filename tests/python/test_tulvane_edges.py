"""Tests of ``tulvane.edge_map``: the map TulvaneEdges writes for the same
photo, the model found where the build keeps it, failures as exceptions.

ctest passes the build's TulvaneEdges (TULVANE_EDGES_BIN) and puts the
build's package first on PYTHONPATH.
"""

import os
import subprocess

import numpy as np
import pytest

repoDir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

tulvane = pytest.importorskip("tulvane", reason="the compiled module is not built")
PIL = pytest.importorskip("PIL.Image")

photos = [os.path.join(repoDir, "samples", "images", "coffee.png"),
          os.path.join(repoDir, "tests", "install", "small_photo.png")]


def program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(variable + " is not set")
    return path


@pytest.mark.parametrize("thin", [True, False])
@pytest.mark.parametrize("photo", photos)
def test_edge_map_is_the_programs_map(tmp_path, photo, thin):
    args = [program("TULVANE_EDGES_BIN"), "--out", str(tmp_path), "--jobs", "1", photo]
    if not thin:
        args.insert(1, "--no-thin")
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL)
    stem = os.path.splitext(os.path.basename(photo))[0]
    expected = np.array(PIL.open(os.path.join(str(tmp_path), stem + "_edges.png")))
    rgb = np.ascontiguousarray(np.array(PIL.open(photo).convert("RGB")))
    got = tulvane.edge_map(rgb, channels="rgb", thin=thin)
    assert got.dtype == np.uint8 and got.shape == rgb.shape[:2]
    assert np.array_equal(got, expected)
    assert np.array_equal(tulvane.edge_map(np.ascontiguousarray(rgb[:, :, ::-1]), thin=thin), expected)


def test_a_grey_image_is_three_equal_channels():
    grey = (np.arange(30 * 20, dtype=np.uint32).reshape(30, 20) % 251).astype(np.uint8)
    assert np.array_equal(tulvane.edge_map(grey),
                          tulvane.edge_map(np.ascontiguousarray(np.dstack([grey] * 3))))


def test_failures_are_exceptions(tmp_path):
    with pytest.raises(ValueError):
        tulvane.edge_map(np.zeros((4, 4, 2), np.uint8))
    with pytest.raises(ValueError):
        tulvane.edge_map(np.zeros((4, 4, 3), np.float32))
    missing = str(tmp_path / "none.model")
    with pytest.raises(OSError, match="Cannot read the boundary detector model " + missing):
        tulvane.edge_map(np.zeros((4, 4, 3), np.uint8), model=missing)
    bad = tmp_path / "bad.model"
    bad.write_bytes(b"TVEDGES1")
    with pytest.raises(OSError, match="is cut short"):
        tulvane.edge_map(np.zeros((4, 4, 3), np.uint8), model=str(bad))

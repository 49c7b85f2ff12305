"""Tests of python/tulvane_files.py: literal files of every format, every
truncation, bad counts, the bundled sample, and the files the programs write.

The programs' tests need TULVANE_HIERARCHY_BIN, the TulvaneHierarchy program
to run (ctest passes it); without it they are skipped.
"""

import io
import os
import re
import shutil
import struct
import subprocess
import sys

import numpy as np
import pytest

repoDir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(repoDir, "python"))

import tulvane_files as tf  # noqa: E402

samplesDir = os.path.join(repoDir, "samples", "segmentations")
sampleLabels = os.path.join(samplesDir, "labels")
sampleRegions = os.path.join(samplesDir, "regions")


def i32(*values):
    return struct.pack("<%di" % len(values), *values)


# ---- literal files ---------------------------------------------------------------

# 3 x 2, labels 1 1 2 / 1 2 2.
labelBytes = i32(3, 2, 2,
                 1, 1, 2,
                 1, 2, 2)
# Record 7: ptsA (1, 2), ptsB (3, 4) (5, 6); record 9: both lists empty.
regionBytes = i32(2,
                  7, 1, 1, 2, 2, 3, 4, 5, 6,
                  9, 0, 0)
# Two levels of 3 and 2 labels; NLABELS as a segmenter writes them.
corrBytes = i32(2,
                3, 4, 0, 1,
                2, 2, 3)
summaryBytes = i32(2,
                   10, 11, 12, 1, 5, 6,
                   20, 21, 22, 0)
# Root (regionIds of record 0: 7), node 1 between 7 and 9, node 2 between 9 and 7.
edgeBytes = i32(3,
                0, 7, 7, 0,
                1, 7, 9, 2, 0, 0, 1, 0,
                2, 9, 7, 1, 4, 4)
# 0 -> 1, 0 -> 3, 1 -> 2.
nodamatBytes = i32(4) + bytes([0, 1, 0, 1,
                               0, 0, 1, 0,
                               0, 0, 0, 0,
                               0, 0, 0, 0])


def readCorrForLevels(source, name=None):
    return tf.read_corr_file(source, [3, 2], name=name)


# Every format with a literal file: reader, bytes, whether bytes after the data are ignored.
formats = {
    "label": (tf.read_label_file, labelBytes, True),
    "region": (tf.read_region_file, regionBytes, True),
    "corr by levels": (readCorrForLevels, corrBytes, True),
    "corr by counts": (tf.read_corr_file, corrBytes, True),
    "summary": (tf.read_region_summary_file, summaryBytes, True),
    "edge": (tf.read_edge_file, edgeBytes, False),
    "nodamat": (tf.read_nodamat_file, nodamatBytes, False),
}


def test_label_file():
    m = tf.read_label_file(labelBytes)
    assert (m.width, m.height, m.nRegions) == (3, 2, 2)
    assert m.labels.dtype == np.int32
    np.testing.assert_array_equal(m.labels, [[1, 1, 2], [1, 2, 2]])
    assert m.labels[0, 2] == 2 and m.labels.ravel()[3] == 1  # pixel (2, 0) and (0, 1)


def test_region_file():
    table = tf.read_region_file(regionBytes)
    assert len(regionBytes) == 4 + 36 + 12
    assert [r.regionId for r in table] == [7, 9]
    np.testing.assert_array_equal(table[0].ptsA, [[1, 2]])
    np.testing.assert_array_equal(table[0].ptsB, [[3, 4], [5, 6]])
    assert table[1].ptsA.shape == (0, 2) and table[1].ptsB.shape == (0, 2)
    assert (table[0].nPtsA, table[0].nPtsB) == (1, 2)
    assert table[0].ptsB.dtype == np.int32
    assert tf.read_region_file(i32(0)) == []


def test_corr_file_both_ways():
    table = tf.read_corr_file(corrBytes, [3, 2])
    assert (table.N, table.NLABELS, len(table)) == (2, [3, 2], 2)
    np.testing.assert_array_equal(table[0], [4, 0, 1])
    np.testing.assert_array_equal(table[1], [2, 3])
    # The levels' own counts decide, whatever NLABELS says: one level of 4 entries.
    table = tf.read_corr_file(corrBytes, [4])
    assert table.NLABELS == [3]
    np.testing.assert_array_equal(table[0], [4, 0, 1, 2])
    # No level used: only N is read.
    assert len(tf.read_corr_file(i32(5), [])) == 0
    # The file's own counts.
    table = tf.read_corr_file(corrBytes)
    assert [r.tolist() for r in table.rows] == [[4, 0, 1], [2, 3]]


def test_region_summary_file():
    table = tf.read_region_summary_file(summaryBytes)
    assert [(r.valueA, r.valueB, r.valueC, r.nPts) for r in table] == [(10, 11, 12, 1),
                                                                       (20, 21, 22, 0)]
    np.testing.assert_array_equal(table[0].pts, [[5, 6]])


def test_edge_file():
    nodes = tf.read_edge_file(edgeBytes)
    assert [(n.id, n.regionIds, n.nPts) for n in nodes] == [(0, (7, 7), 0), (1, (7, 9), 2),
                                                            (2, (9, 7), 1)]
    np.testing.assert_array_equal(nodes[1].pts, [[0, 0], [1, 0]])


def test_nodamat_file():
    tree = tf.read_nodamat_file(nodamatBytes)
    assert tree.N == 4
    assert tree.parent.tolist() == [-1, 0, 1, 0]
    assert [c.tolist() for c in tree.children] == [[1, 3], [2], [], []]
    assert tree.depth.tolist() == [0, 1, 2, 1]
    assert tree.matrix.shape == (4, 4) and tree.matrix[1, 2] == 1


def test_a_hierarchy_of_the_root_alone():
    # What the builder writes when the first level already has one region.
    assert tf.read_nodamat_file(i32(1) + b"\0").parent.tolist() == [-1]
    assert len(tf.read_edge_file(i32(1, 0, 3, 3, 0))) == 1


@pytest.mark.parametrize("fmt", formats)
def test_every_cut_is_truncated(fmt):
    read, data, _ = formats[fmt]
    for cut in range(len(data)):
        with pytest.raises(tf.TruncatedFileError, match=r"^File cut\.bin is truncated: "):
            read(data[:cut], name="cut.bin")


@pytest.mark.parametrize("fmt", formats)
def test_bytes_after_the_data(fmt):
    read, data, ignored = formats[fmt]
    if ignored:
        assert repr(read(data + i32(99))) == repr(read(data))
    else:
        with pytest.raises(tf.CorruptFileError, match="4 bytes after"):
            read(data + i32(99))


huge = 2**31 - 1
badFiles = [
    # reader, bytes, error, words of the message
    (tf.read_label_file, i32(0, 2, 1), tf.CorruptFileError, "size 0 x 2"),
    (tf.read_label_file, i32(3, -1, 1), tf.CorruptFileError, "size 3 x -1"),
    (tf.read_label_file, i32(1, 1, 0, 1), tf.CorruptFileError, "nRegions 0"),
    (tf.read_label_file, i32(2, 1, 3, 1, 2), tf.CorruptFileError, "nRegions 3 exceeds the 2"),
    (tf.read_label_file, i32(65536, 32768, 1), tf.CorruptFileError, "exceeds 2^31 - 1"),
    (tf.read_label_file, i32(huge, 1, 1), tf.TruncatedFileError, "the labels"),
    (tf.read_label_file, i32(3, 1, 2, 1, 0, 2), tf.CorruptFileError,
     "label 0 of pixel (1, 0) outside 1..2"),
    (tf.read_label_file, i32(3, 1, 2, 1, 2, 3), tf.CorruptFileError,
     "label 3 of pixel (2, 0)"),
    (tf.read_region_file, i32(-1), tf.CorruptFileError, "numRegions -1"),
    (tf.read_region_file, i32(huge), tf.TruncatedFileError, "region records"),
    (tf.read_region_file, i32(2, 1, 0, 0, 2), tf.TruncatedFileError, "2 region records"),
    (tf.read_region_file, i32(1, 7, -1, 0), tf.CorruptFileError, "ptsA of record 0"),
    (tf.read_region_file, i32(1, 7, 0, -2), tf.CorruptFileError, "ptsB of record 0"),
    (tf.read_region_file, i32(1, 7, huge, 0), tf.TruncatedFileError, "ptsA of record 0"),
    (tf.read_region_file, i32(1, 7, 0, 1, 5), tf.TruncatedFileError, "ptsB of record 0"),
    (tf.read_corr_file, i32(-1), tf.CorruptFileError, "N -1"),
    (tf.read_corr_file, i32(huge, 0), tf.TruncatedFileError, "level blocks"),
    (tf.read_corr_file, i32(1, -3), tf.CorruptFileError, "level 0: negative count -3"),
    (tf.read_corr_file, i32(1, huge, 0), tf.TruncatedFileError, "entries of level 0"),
    (lambda d: tf.read_corr_file(d, [2, -1]), corrBytes, tf.CorruptFileError,
     "nRegions -1 given for level 1"),
    (lambda d: tf.read_corr_file(d, [3, 3]), corrBytes, tf.TruncatedFileError,
     "entries of level 1"),
    (tf.read_region_summary_file, i32(-1), tf.CorruptFileError, "N -1"),
    (tf.read_region_summary_file, i32(huge), tf.TruncatedFileError, "records"),
    (tf.read_region_summary_file, i32(1, 1, 2, 3, -1), tf.CorruptFileError, "record 0"),
    (tf.read_region_summary_file, i32(1, 1, 2, 3, huge), tf.TruncatedFileError, "record 0"),
    (tf.read_edge_file, i32(0), tf.CorruptFileError, "node count 0"),
    (tf.read_edge_file, i32(-4), tf.CorruptFileError, "node count -4"),
    (tf.read_edge_file, i32(huge), tf.TruncatedFileError, "node records"),
    (tf.read_edge_file, i32(2, 0, 1, 1, 0, 2, 1, 1, 0), tf.CorruptFileError,
     "node record 1 has id 2"),
    (tf.read_edge_file, i32(1, 0, 1, 1, 1, 0, 0), tf.CorruptFileError, "the root has 1 points"),
    (tf.read_edge_file, i32(2, 0, 1, 1, 0, 1, 1, 1, -1), tf.CorruptFileError, "node record 1"),
    (tf.read_edge_file, i32(2, 0, 1, 1, 0, 1, 1, 1, huge), tf.TruncatedFileError,
     "points of node record 1"),
    (tf.read_nodamat_file, i32(0), tf.CorruptFileError, "node count 0"),
    (tf.read_nodamat_file, i32(-1), tf.CorruptFileError, "node count -1"),
    (tf.read_nodamat_file, i32(huge), tf.TruncatedFileError, "matrix"),
    (tf.read_nodamat_file, i32(2) + bytes([0, 2, 0, 0]), tf.CorruptFileError,
     "byte 2 at (parent 0, child 1)"),
    (tf.read_nodamat_file, i32(2) + bytes([0, 1, 1, 0]), tf.CorruptFileError,
     "the root has a parent"),
    (tf.read_nodamat_file, i32(3) + bytes([0, 1, 0, 0, 0, 0, 0, 0, 0]), tf.CorruptFileError,
     "node 2 has 0 parents"),
    (tf.read_nodamat_file, i32(3) + bytes([0, 1, 1, 0, 0, 1, 0, 0, 0]), tf.CorruptFileError,
     "node 2 has 2 parents"),
    # 1 and 2 are each other's parent: a cycle beside the root.
    (tf.read_nodamat_file, i32(3) + bytes([0, 0, 0, 0, 0, 1, 0, 1, 0]), tf.CorruptFileError,
     "node 1 is not reached from the root"),
]


@pytest.mark.parametrize("read, data, error, words", badFiles, ids=[b[3] for b in badFiles])
def test_bad_counts(read, data, error, words):
    with pytest.raises(error) as caught:
        read(data)
    message = str(caught.value)
    assert message.startswith("File <bytes> is %s: " % error.kind)
    assert words in message


# ---- sources -------------------------------------------------------------------------

def test_every_kind_of_source(tmp_path):
    path = tmp_path / "a.label"
    path.write_bytes(labelBytes)
    stream = io.BytesIO(b"skipped!" + labelBytes)
    stream.seek(8)
    with open(path, "rb") as f:
        sources = [str(path), path, labelBytes, bytearray(labelBytes), memoryview(labelBytes),
                   stream, f]
        for source in sources:
            m = tf.read_label_file(source)
            assert m.labels.tolist() == [[1, 1, 2], [1, 2, 2]], type(source)


def test_messages_name_the_file(tmp_path):
    path = tmp_path / "short.region"
    path.write_bytes(regionBytes[:-1])
    for source, name in [(str(path), str(path)), (path, str(path)), (regionBytes[:-1], "<bytes>")]:
        with pytest.raises(tf.TruncatedFileError) as caught:
            tf.read_region_file(source)
        assert caught.value.name == name
        assert str(caught.value).startswith("File %s is truncated: " % name)
    with open(path, "rb") as f, pytest.raises(tf.TruncatedFileError, match=re.escape(str(path))):
        tf.read_region_file(f)


def test_sources_that_are_no_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        tf.read_label_file(tmp_path / "missing.label")
    with pytest.raises(TypeError):
        tf.read_label_file(io.StringIO("text"))
    with pytest.raises(TypeError):
        tf.read_label_file(12)


def test_devices_and_fifos_are_refused_at_once(tmp_path):
    # /dev/zero would be read until memory runs out, a FIFO would wait for a writer.
    fifo = tmp_path / "fifo.label"
    os.mkfifo(fifo)
    for source in ["/dev/zero", fifo, str(fifo), tmp_path]:
        with pytest.raises(OSError, match="not a regular file|Is a directory"):
            tf.read_label_file(source)
    with open("/dev/zero", "rb") as f, pytest.raises(OSError, match="not a regular file"):
        tf.read_label_file(f)
    # A regular file is read no further than its size, also from where a stream stands.
    path = tmp_path / "one.label"
    path.write_bytes(b"pad" + labelBytes)
    with open(path, "rb") as f:
        f.read(3)
        assert tf.read_label_file(f).labels.tolist() == tf.read_label_file(labelBytes).labels.tolist()


# ---- the bundled sample ---------------------------------------------------------------

# From samples/segmentations/README.md: regions per level from t = 5 to t = 255.
sampleCounts = [int(n) for n in """902 814 734 614 500 416 345 284 237 201 169 137 128 107 97 85
    74 66 59 52 43 42 38 33 26 24 22 19 18 16 15 14 13 10 10 8 6 5 5 5 5 5 5 4 3 3 2 2 2 2
    1""".split()]


@pytest.fixture(scope="module")
def sample():
    return tf.read_segmentation(sampleLabels, sampleRegions, "coffee")


def test_sample_levels(sample):
    assert sample.numLevels == 50
    assert [m.nRegions for m in sample.levels] == sampleCounts[:50]
    assert all((m.width, m.height) == (240, 160) for m in sample.levels)
    assert len(sample.regions) == 1358
    ids = [r.regionId for r in sample.regions]
    assert len(set(ids)) == len(ids) and min(ids) > 0
    last = tf.read_label_file(os.path.join(sampleLabels, "coffee", "coffee_255.label"))
    assert last.nRegions == 1 and (last.labels == 1).all()


def test_sample_corr_both_ways(sample):
    own = tf.read_corr_file(os.path.join(sampleRegions, "coffee.corr"))
    assert own.N == 51 and own.NLABELS == sampleCounts
    for l in range(50):
        np.testing.assert_array_equal(own[l], sample.corr[l])


def test_sample_records_match_the_label_maps(sample):
    # The record of label k of level l lists exactly the pixels of that label,
    # in raster order, and its boundary pixels among them.
    for l, level in enumerate(sample.levels):
        flat = level.labels.ravel()
        order = np.argsort(flat, kind="stable")
        starts = np.searchsorted(flat[order], np.arange(1, level.nRegions + 2))
        for k in range(level.nRegions):
            pixels = order[starts[k]:starts[k + 1]]
            record = sample.regions[sample.corr[l][k]]
            np.testing.assert_array_equal(record.ptsB[:, 1] * level.width + record.ptsB[:, 0],
                                          pixels, err_msg="level %d label %d" % (l, k + 1))
            inA = np.isin(record.ptsA[:, 1] * level.width + record.ptsA[:, 0], pixels)
            assert inA.all() and 0 < record.nPtsA <= record.nPtsB


# ---- files the programs write ----------------------------------------------------------

def hierarchyProgram():
    program = os.environ.get("TULVANE_HIERARCHY_BIN")
    if not program:
        pytest.skip("TULVANE_HIERARCHY_BIN names no TulvaneHierarchy program")
    assert os.access(program, os.X_OK), program
    return program


def runHierarchy(labels, regions, out, image="coffee"):
    done = subprocess.run([hierarchyProgram(), "--labels", labels, "--regions", regions,
                           "--out", out, "--image", image], cwd=out,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=600)
    return done.returncode, done.stdout.decode()


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    out = tmp_path_factory.mktemp("hierarchy")
    status, stdout = runHierarchy(sampleLabels, sampleRegions, str(out))
    assert status == 0, stdout
    nodes = int(re.search(r"^Build tree\.\.\. numNodes: (\d+)$", stdout, re.M).group(1))
    return out, nodes, tf.read_hierarchy(out, "coffee")


def test_built_file_sizes(built):
    out, nodes, files = built
    assert files.tree.N == len(files.edges) == nodes
    assert os.path.getsize(out / "coffee.nodamat") == 4 + nodes * nodes
    assert os.path.getsize(out / "coffee.edge") == 4 + sum(16 + 8 * e.nPts for e in files.edges)


def test_built_parents_match_the_matrix(built):
    _, nodes, files = built
    tree = files.tree
    assert tree.parent[0] == -1 and tree.depth[0] == 0
    for c in range(1, nodes):
        p = tree.parent[c]
        assert tree.matrix[:, c].tolist() == [int(r == p) for r in range(nodes)]
        assert c in tree.children[p].tolist()
        assert tree.depth[c] == tree.depth[p] + 1
        # Ids grow with attachment, so a parent comes before its children.
        assert p < c
    assert sum(len(k) for k in tree.children) == nodes - 1
    assert [len(k) for k in tree.children] == tree.matrix.sum(axis=1).tolist()


def test_built_edges_fit_the_segmentation(built, sample):
    _, nodes, files = built
    edges = files.edges
    ids = {r.regionId for r in sample.regions}
    assert edges[0].regionIds == (sample.regions[0].regionId,) * 2
    for e in edges[1:]:
        assert set(e.regionIds) <= ids and e.regionIds[0] != e.regionIds[1]
        assert e.nPts > 10
        assert ((e.pts >= 0) & (e.pts < [240, 160])).all()
        p = files.tree.parent[e.id]
        if p != 0:
            assert e.nPts < edges[p].nPts


def copySample(tmp_path):
    labels, regions = tmp_path / "labels", tmp_path / "regions"
    shutil.copytree(sampleLabels, labels)
    shutil.copytree(sampleRegions, regions)
    return labels, regions


def cutFile(path, size):
    path.write_bytes(path.read_bytes()[:size])


def patchInts(path, offset, *values):
    data = bytearray(path.read_bytes())
    data[offset:offset + 4 * len(values)] = i32(*values)
    path.write_bytes(bytes(data))


# Damaged copies of the sample: (file under the copy, damage, what both readers say).
damages = [
    ("regions/coffee.region", lambda p: cutFile(p, 4_000_000), "truncated"),
    ("regions/coffee.corr", lambda p: cutFile(p, 100), "truncated"),
    ("labels/coffee/coffee_5.label", lambda p: cutFile(p, 12 + 4 * 240 * 100), "truncated"),
    ("labels/coffee/coffee_5.label", lambda p: patchInts(p, 12 + 4 * 500, 0), "corrupt"),
    ("labels/coffee/coffee_10.label", lambda p: patchInts(p, 8, 240 * 160 + 1), "corrupt"),
    ("labels/coffee/coffee_15.label", lambda p: patchInts(p, 0, 160, 240), "corrupt"),
    ("regions/coffee.region", lambda p: patchInts(p, 8, -5), "corrupt"),
    ("regions/coffee.corr", lambda p: patchInts(p, 12, 1358), "corrupt"),
]


@pytest.mark.parametrize("relative, damage, kind", damages,
                         ids=["%s %s" % (d[0], d[2]) for d in damages])
def test_damaged_sample_like_the_builder(tmp_path, relative, damage, kind):
    labels, regions = copySample(tmp_path)
    damaged = tmp_path / relative
    damage(damaged)
    out = tmp_path / "out"
    out.mkdir()
    status, stdout = runHierarchy(str(labels), str(regions), str(out))
    assert status == 255
    assert stdout.splitlines()[-1] == "File %s is %s" % (damaged, kind)
    assert os.listdir(out) == []
    with pytest.raises(tf.FileFormatError) as caught:
        tf.read_segmentation(labels, regions, "coffee")
    assert (caught.value.kind, caught.value.name) == (kind, str(damaged))


def test_stored_corr_counts_are_not_trusted(tmp_path, sample, built):
    # The builder skips N and every NLABELS; so does read_segmentation.
    labels, regions = copySample(tmp_path)
    patchInts(regions / "coffee.corr", 0, -7, 0)
    with pytest.raises(tf.CorruptFileError, match="N -7"):
        tf.read_corr_file(regions / "coffee.corr")
    patched = tf.read_segmentation(labels, regions, "coffee")
    assert (patched.corr.N, patched.corr.NLABELS[:2]) == (-7, [0, 814])
    for l in range(50):
        np.testing.assert_array_equal(patched.corr[l], sample.corr[l])
    out = tmp_path / "out"
    out.mkdir()
    status, stdout = runHierarchy(str(labels), str(regions), str(out))
    assert status == 0, stdout
    for name in ("coffee.edge", "coffee.nodamat"):
        assert (out / name).read_bytes() == (built[0] / name).read_bytes()

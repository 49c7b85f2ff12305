"""Tests of the compiled module ``tulvane``: each function against the
program's own files for the same input (identical bytes or identical
arrays), and bad arrays refused before any large allocation.

ctest passes the build's programs (ORMISK_BIN, TULVANE_SEGMENT_BIN,
TULVANE_HIERARCHY_BIN) and puts the build's package first on PYTHONPATH.
"""

import os
import shutil
import subprocess

import numpy as np
import pytest

repoDir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

tulvane = pytest.importorskip("tulvane", reason="the compiled module is not built")
import tulvane_files as tf  # noqa: E402

PIL = pytest.importorskip("PIL.Image")

samples = os.path.join(repoDir, "samples")
photos = [os.path.join(samples, "images", name) for name in ("coffee.png", "chelsea.png")]


def program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(variable + " is not set")
    return path


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    return done.stdout.decode()


def rgb(path):
    return np.ascontiguousarray(np.asarray(PIL.open(path).convert("RGB")))


def grey_png(path):
    return np.asarray(PIL.open(path))


def same_files(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


# ---- boundary maps -------------------------------------------------------------


@pytest.fixture(scope="module")
def ormisk_maps(tmp_path_factory):
    """Ormisk's PNG maps of the two photos: alone (--independent), in one run
    over both, and --precise alone."""
    ormisk = program("ORMISK_BIN")
    out = {}
    for kind, options in (("alone", ["--independent"]), ("run", []),
                          ("precise", ["--independent", "--precise"])):
        d = tmp_path_factory.mktemp(kind)
        run([ormisk, "--format", "png", "--out", str(d)] + options + photos, cwd=d)
        out[kind] = [grey_png(d / (os.path.basename(p)[:-4] + "_pb_map.png")) for p in photos]
    return out


def test_boundary_map_equals_ormisk_in_every_channel_order(ormisk_maps):
    for photo, expected in zip(photos, ormisk_maps["alone"]):
        colour = rgb(photo)
        bgr = np.ascontiguousarray(colour[:, :, ::-1])
        assert np.array_equal(tulvane.boundary_map(colour, channels="rgb"), expected)
        assert np.array_equal(tulvane.boundary_map(bgr), expected)
        assert np.array_equal(tulvane.boundary_map(bgr, threads=1), expected)
    for photo, expected in zip(photos, ormisk_maps["precise"]):
        assert np.array_equal(tulvane.boundary_map(rgb(photo), channels="rgb", precise=True),
                              expected)


def test_a_generator_carries_the_draws_as_one_ormisk_run(ormisk_maps):
    g = tulvane.Generator()
    maps = [tulvane.boundary_map(rgb(p), channels="rgb", generator=g) for p in photos]
    for got, expected in zip(maps, ormisk_maps["run"]):
        assert np.array_equal(got, expected)
    # Advanced by 180 draws per pixel of both photos; a copy starts over there.
    assert g.state != 1
    again = tulvane.Generator(g.state)
    assert again.state == g.state
    assert not np.array_equal(tulvane.boundary_map(rgb(photos[0]), channels="rgb", generator=again),
                              ormisk_maps["alone"][0])


# Many Python threads at once, each call with its own thread count: run in a
# child interpreter, so that a crash is a failed status, not a lost test run.
threads_script = r"""
import sys, threading
import numpy as np
import tulvane
photo = np.load(sys.argv[1])
expected = tulvane.boundary_map(photo, threads=1)
labels = tulvane.segment(photo, threads=1).levels
wrong = []
def work(k):
    for r in range(8):
        if not np.array_equal(tulvane.boundary_map(photo, threads=[2, 1, 2, 4][(k + r) % 4]),
                              expected):
            wrong.append(("map", k, r))
    if not np.array_equal(tulvane.segment(photo, threads=1 + k % 3).levels, labels):
        wrong.append(("segment", k))
workers = [threading.Thread(target=work, args=(k,)) for k in range(8)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print("wrong", wrong)
sys.exit(1 if wrong else 0)
"""


def test_threads_with_their_own_thread_counts_compute_at_once(tmp_path):
    import sys
    photo = np.ascontiguousarray(rgb(photos[0])[:, :, ::-1])
    np.save(tmp_path / "photo.npy", photo)
    (tmp_path / "threads.py").write_text(threads_script)
    for attempt in range(3):
        done = subprocess.run([sys.executable, str(tmp_path / "threads.py"),
                               str(tmp_path / "photo.npy")], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        assert done.returncode == 0, (attempt, done.returncode, done.stdout.decode(),
                                      done.stderr.decode()[-2000:])


def test_a_grey_image_is_three_equal_channels(tmp_path):
    ormisk = program("ORMISK_BIN")
    grey = np.asarray(PIL.open(photos[0]).convert("L"))
    PIL.fromarray(grey).save(tmp_path / "grey.png")
    run([ormisk, "--format", "png", "--independent", "grey.png"], cwd=tmp_path)
    assert np.array_equal(tulvane.boundary_map(np.ascontiguousarray(grey)),
                          grey_png(tmp_path / "grey_pb_map.png"))


@pytest.mark.parametrize("make, words", [
    (lambda: np.zeros((20, 30, 3), np.float32), "uint8"),
    (lambda: np.zeros((20, 30, 3), np.uint16), "uint8"),
    (lambda: np.zeros((30, 20, 3), np.uint8).transpose(1, 0, 2), "C-contiguous"),
    (lambda: np.zeros((0, 0, 3), np.uint8), "empty"),
    (lambda: np.zeros((20, 30, 4), np.uint8), "H x W x 3"),
    (lambda: np.zeros((20,), np.uint8), "H x W x 3"),
])
def test_bad_arrays_are_refused(make, words):
    with pytest.raises(ValueError, match=words):
        tulvane.boundary_map(make())
    with pytest.raises(ValueError, match=words):
        tulvane.segment(make())


def test_a_huge_image_is_refused_before_anything_is_allocated(tmp_path):
    # 50000 x 50000 x 3 bytes of a sparse file: the check reads the shape only.
    path = tmp_path / "huge"
    with open(path, "wb") as f:
        f.truncate(50000 * 50000 * 3)
    huge = np.memmap(path, np.uint8, "r", shape=(50000, 50000, 3))
    with pytest.raises(ValueError, match="too large"):
        tulvane.boundary_map(huge)


@pytest.mark.parametrize("name", [".", "..", "a/b", "../up"])
def test_image_names_that_are_no_file_names_are_refused(tmp_path, name):
    s = tulvane.segment(np.zeros((6, 8, 3), np.uint8))
    (tmp_path / "labels").mkdir()
    with pytest.raises(ValueError, match="Bad image name"):
        s.save(tmp_path / "labels", image=name)
    assert list((tmp_path / "labels").iterdir()) == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["labels"]


def test_bad_arguments_are_refused():
    photo = np.zeros((8, 8, 3), np.uint8)
    with pytest.raises(ValueError, match="channels"):
        tulvane.boundary_map(photo, channels="bgra")
    with pytest.raises(ValueError, match="threads"):
        tulvane.boundary_map(photo, threads=-2)
    with pytest.raises(ValueError, match="needs a photo"):
        tulvane.segment()
    with pytest.raises(ValueError, match="needs a photo"):
        tulvane.segment(map=np.zeros((8, 8), np.uint8))
    with pytest.raises(ValueError, match="Map is 4 x 4, photo is 8 x 8"):
        tulvane.segment(photo, map=np.zeros((4, 4), np.uint8))


# ---- segmentations and hierarchies -----------------------------------------------


@pytest.fixture(scope="module")
def program_files(tmp_path_factory):
    """TulvaneSegment's files of coffee, and TulvaneHierarchy's from them."""
    segment_bin = program("TULVANE_SEGMENT_BIN")
    hierarchy_bin = program("TULVANE_HIERARCHY_BIN")
    d = tmp_path_factory.mktemp("programs")
    for sub in ("labels", "regions", "hierarchy", "segment_hierarchy"):
        (d / sub).mkdir()
    shutil.copy(photos[0], d / "coffee.png")
    run([segment_bin, "coffee.png", "--labels", "labels", "--regions", "regions", "--image",
         "coffee", "--hierarchy", "segment_hierarchy", "--ucm-out", "ucm.png"], cwd=d)
    run([segment_bin, "coffee.png", "--ucm-out", "ucm.mat"], cwd=d)
    run([hierarchy_bin, "--labels", "labels", "--regions", "regions", "--out", "hierarchy",
         "--image", "coffee", "--render", "single.png", "--photo", "coffee.png"], cwd=d)
    run([hierarchy_bin, "--labels", "labels", "--regions", "regions", "--out", "hierarchy",
         "--image", "coffee", "--render", "panels.png", "--render-layout", "panels"], cwd=d)
    return d


def test_segment_saves_the_files_of_tulvane_segment(program_files, tmp_path):
    s = tulvane.segment(rgb(photos[0]), channels="rgb")
    (tmp_path / "labels").mkdir()
    (tmp_path / "regions").mkdir()
    s.save(tmp_path / "labels", tmp_path / "regions", "coffee")
    names = sorted(os.listdir(program_files / "labels" / "coffee"))
    assert sorted(os.listdir(tmp_path / "labels" / "coffee")) == names
    assert len(names) == len(s.thresholds)
    for name in names:
        assert same_files(tmp_path / "labels" / "coffee" / name,
                          program_files / "labels" / "coffee" / name), name
    for name in ("coffee.region", "coffee.corr"):
        assert same_files(tmp_path / "regions" / name, program_files / "regions" / name), name
    (tmp_path / "hierarchy").mkdir()
    s.save(hierarchy_dir=tmp_path / "hierarchy", image="coffee", ucm_out=tmp_path / "ucm.png")
    s.save(ucm_out=tmp_path / "ucm.mat")
    for name in ("coffee.edge", "coffee.nodamat"):
        assert same_files(tmp_path / "hierarchy" / name,
                          program_files / "segment_hierarchy" / name), name
    for name in ("ucm.png", "ucm.mat"):
        assert same_files(tmp_path / name, program_files / name), name
    h, w = s.basins.shape
    assert s.ucm2.shape == (2 * h + 1, 2 * w + 1)
    with pytest.raises(ValueError, match="save needs"):
        s.save()
    # The arrays are the files' contents, 0-based.
    first = tf.read_label_file(str(program_files / "labels" / "coffee" / names[0]))
    level = list(s.thresholds).index(int(names[0].split("_")[1].split(".")[0]))
    assert np.array_equal(s.levels[level] + 1, first.labels)


def test_the_merge_tree_nests_the_levels():
    s = tulvane.segment(rgb(photos[1]), channels="rgb")
    n = int(s.basins.max()) + 1
    assert len(s.parent) == len(s.height) >= n
    assert np.all(s.height[:n] == 0)
    inner = np.flatnonzero(s.parent >= 0)
    assert np.all(s.parent[inner] > inner)
    assert np.all(s.height[s.parent[inner]] >= s.height[inner])
    for finer, coarser in zip(s.levels[:-1], s.levels[1:]):
        # Every region of a level lies in one region of the next.
        pairs = np.unique(np.stack([finer.ravel(), coarser.ravel()]), axis=1)
        assert len(np.unique(pairs[0])) == pairs.shape[1]


def test_edge_hierarchy_saves_the_files_of_tulvane_hierarchy(program_files, tmp_path):
    from_files = tulvane.edge_hierarchy(program_files / "labels", program_files / "regions",
                                        "coffee", threads=3)
    from_segmentation = tulvane.edge_hierarchy(tulvane.segment(rgb(photos[0]), channels="rgb"))
    for k, h in enumerate((from_files, from_segmentation)):
        (tmp_path / str(k)).mkdir()
        h.save(tmp_path / str(k), "coffee")
        for ext in ("edge", "nodamat"):
            assert same_files(tmp_path / str(k) / ("coffee." + ext),
                              program_files / "hierarchy" / ("coffee." + ext)), (k, ext)
    h = from_files
    edges = tf.read_edge_file(str(program_files / "hierarchy" / "coffee.edge"))
    assert len(h) == len(edges)
    root = int(np.flatnonzero(h.parent == -1)[0])
    assert h.depth[root] == 0 and h.seg[root] == -1
    for i in (root, 1, len(h) - 1):
        assert np.array_equal(h.node_points(i), edges[i].pts)
        for c in h.children(i):
            assert h.parent[c] == i and h.depth[c] == h.depth[i] + 1
    with pytest.raises(IndexError):
        h.children(len(h))


def test_render_and_page_equal_the_programs(program_files, tmp_path):
    h = tulvane.edge_hierarchy(program_files / "labels", program_files / "regions", "coffee")
    photo = np.ascontiguousarray(rgb(photos[0])[:, :, ::-1])
    single = np.asarray(PIL.open(program_files / "single.png").convert("RGB"))[:, :, ::-1]
    assert np.array_equal(h.render(photo), single)
    panels = np.asarray(PIL.open(program_files / "panels.png").convert("RGB"))[:, :, ::-1]
    assert np.array_equal(h.render(layout="panels"), panels)
    with pytest.raises(ValueError, match="layout"):
        h.render(layout="grid")
    h.html(tmp_path / "page.html", photo, name="coffee")
    page = (tmp_path / "page.html").read_text()
    assert page.startswith("<!DOCTYPE html>") and "coffee" in page


def test_missing_and_damaged_files_raise_the_builders_lines(tmp_path):
    with pytest.raises(OSError, match="Cannot open file .*_5.label"):
        tulvane.edge_hierarchy(tmp_path, tmp_path, "none")
    labels = os.path.join(samples, "segmentations", "labels")
    (tmp_path / "img").mkdir()
    with pytest.raises(OSError, match="Cannot open file .*coffee.region for reading"):
        tulvane.edge_hierarchy(labels, tmp_path, "coffee")


# ---- the benchmark -----------------------------------------------------------------


def test_evaluate_equals_tulvane_evaluate(tmp_path):
    evaluate_bin = program("TULVANE_EVALUATE_BIN")
    maps, truths, segmentations = {}, {}, {}
    for path in photos:
        stem = os.path.basename(path)[:-4]
        photo = rgb(path)
        maps[stem] = tulvane.boundary_map(photo, channels="rgb")
        s = tulvane.segment(photo, channels="rgb")
        segmentations[stem] = s
        # Two "humans": a coarse and a fine level of the segmentation itself.
        truths[stem] = [s.levels[len(s.levels) // 2].astype(np.uint16), s.levels[2].astype(np.uint16)]
    got = tulvane.evaluate(maps, truths, thresholds=9, levels=segmentations, jobs=2)

    for sub in ("maps", "truth", "levels", "regions", "out"):
        (tmp_path / sub).mkdir()
    for stem in maps:
        PIL.fromarray(maps[stem]).save(tmp_path / "maps" / (stem + "_pb_map.png"))
        for k, human in enumerate(truths[stem], 1):
            PIL.fromarray(human).save(tmp_path / "truth" / ("%s_%d.png" % (stem, k)))
        segmentations[stem].save(tmp_path / "levels", tmp_path / "regions", stem)
    console = run([evaluate_bin, "--truth", "truth", "--maps", "maps", "--levels", "levels",
                   "--thresholds", "9", "--out", "out"], cwd=tmp_path)
    import json
    with open(tmp_path / "out" / "summary.json") as f:
        expected = json.load(f)
    assert {k: v for k, v in got.items() if k not in ("tables", "console")} == expected
    assert got["console"] + "Results written to out\n" == console
    names = sorted(n[:-4] for n in os.listdir(tmp_path / "out") if n.endswith(".csv"))
    assert sorted(got["tables"]) == names
    for name in names:
        table = got["tables"][name]
        assert len(table) >= 1 and table.dtype.names
        with open(tmp_path / "out" / (name + ".csv")) as f:
            assert np.array_equal(table, tulvane._table(f.read())), name


def test_evaluate_on_arrays_writes_no_file(tmp_path, monkeypatch):
    """In memory: no temporary folder, no command line, the same numbers as
    the same images given as folders."""
    human = np.zeros((30, 40), np.uint16)
    human[:, 25:] = 1
    human[20:, :] = 2
    rng = np.random.default_rng(3)
    maps = {stem: rng.integers(0, 256, (30, 40)).astype(np.uint8) for stem in ("a", "b")}
    truths = {"a": [human], "b": [human, (human == 1).astype(np.uint16)]}
    for sub in ("maps", "truth"):
        (tmp_path / sub).mkdir()
    for stem in maps:
        PIL.fromarray(maps[stem]).save(tmp_path / "maps" / (stem + "_pb_map.png"))
        for k, h in enumerate(truths[stem], 1):
            PIL.fromarray(h).save(tmp_path / "truth" / ("%s_%d.png" % (stem, k)))
    options = [{}, {"nms": True}, {"thin": False}]
    folders = [tulvane.evaluate(str(tmp_path / "maps"), str(tmp_path / "truth"), thresholds=7,
                                **o) for o in options]

    def refused(*args, **kwargs):
        raise AssertionError("a file or a command line on arrays")
    monkeypatch.setattr(tulvane._tempfile, "mkdtemp", refused)
    monkeypatch.setattr(tulvane._tulvane, "_evaluate_command", refused)
    monkeypatch.setattr(tulvane._tulvane, "_write_grey_png", refused)
    before = sorted(os.listdir(tmp_path))
    runs = [(truth, k) for truth in (truths, str(tmp_path / "truth")) for k in range(3)]
    for truth, k in runs:  # arrays, or the folder read in memory; each set of options
        folder = folders[k]
        arrays = tulvane.evaluate(maps, truth, thresholds=7, jobs=2, **options[k])
        assert sorted(os.listdir(tmp_path)) == before
        assert arrays["console"] == folder["console"]
        assert {k: v for k, v in arrays.items() if k not in ("tables", "console")} == \
            {k: v for k, v in folder.items() if k not in ("tables", "console")}
        assert sorted(arrays["tables"]) == sorted(folder["tables"])
        for name, table in arrays["tables"].items():
            assert np.array_equal(table, folder["tables"][name]), name
    assert folders[1]["tables"]["boundary_counts"].tolist() != \
        folders[0]["tables"]["boundary_counts"].tolist()


def test_evaluate_results_as_arrays_equal_the_results_folder():
    kit = os.path.join(repoDir, "tests", "fixtures", "bsds_kit")
    truth = os.path.join(kit, "groundTruth")
    folder = tulvane.evaluate(truths=truth, results=os.path.join(kit, "png"), thresholds=5)
    pngs = {name[:-4]: os.path.join(kit, "png", name)
            for name in sorted(os.listdir(os.path.join(kit, "png")))}
    for given in (pngs, {stem: grey_png(path) for stem, path in pngs.items()}):
        arrays = tulvane.evaluate(truths=truth, results=given, thresholds=5)
        assert arrays["ods"] == folder["ods"] and arrays["ois"] == folder["ois"]
        assert arrays["ap"] == folder["ap"]
        for name, table in arrays["tables"].items():
            assert np.array_equal(table, folder["tables"][name]), name
    # One result left out: refused, or nothing detected.
    some = dict(list(pngs.items())[1:])
    with pytest.raises(ValueError, match="No map for ground truth 2018 .allow_missing"):
        tulvane.evaluate(truths=truth, results=some, thresholds=5)
    r = tulvane.evaluate(truths=truth, results=some, thresholds=5, allow_missing=True)
    assert r["console"].startswith("No map for ground truth 2018: counted as nothing detected\n")
    assert r["images"] == 5


def test_evaluate_reads_the_benchmarks_own_results():
    kit = os.path.join(repoDir, "tests", "fixtures", "bsds_kit")
    r = tulvane.evaluate(truths=os.path.join(kit, "groundTruth"), results=os.path.join(kit, "png"),
                         thresholds=5)
    # The benchmark's own eval_bdry.txt of this run: ODS F 0.7046, OIS F 0.7087, AP 0.3076.
    with open(os.path.join(kit, "test_2", "eval_bdry.txt")) as f:
        expected = [float(v) for v in f.read().split()]
    assert abs(r["ods"]["f"] - expected[3]) < 5e-4
    assert abs(r["ois"]["f"] - expected[6]) < 5e-4


@pytest.mark.parametrize("kwargs, words", [
    (dict(maps={"a": np.zeros((4, 4), np.int8)}, truths={"a": [np.zeros((4, 4), np.uint16)]}),
     r"maps\['a'\] must be uint8, uint16 or float in 0..1, not int8"),
    (dict(maps={"a": np.zeros((4, 4, 3), np.uint8)}, truths={"a": [np.zeros((4, 4), np.uint16)]}),
     r"maps\['a'\] must be an H x W array"),
    (dict(maps={"a": [1, 2]}, truths={"a": [np.zeros((4, 4), np.uint16)]}),
     r"maps\['a'\] must be an H x W array, a PIL image or a path, not list"),
    (dict(maps={"a": np.zeros((4, 4), np.uint8)}, truths={"a": [np.zeros((4, 4))]}),
     r"truths\['a'\]\[0\] must be an H x W integer label array"),
    (dict(maps={"a": np.zeros((4, 4), np.uint8)}, truths={"a": np.zeros((4, 4), np.uint16)}),
     r"truths\['a'\] must be a list of label arrays"),
    (dict(maps={"a": np.zeros((4, 4), np.uint8)}, truths={"b": [np.zeros((4, 4), np.uint16)]}),
     r"^No ground truth for map a$"),
    (dict(maps={"a": np.zeros((4, 5), np.uint8)}, truths={"a": [np.zeros((4, 4), np.uint16)]}),
     r"^Map a is 5 x 4 but its ground truth a is 4 x 4$"),
    (dict(maps={"a": np.zeros((4, 4), np.uint8)}, truths={"a": [np.zeros((4, 4), np.uint16)],
                                                          "b": [np.zeros((4, 4), np.uint16)]}),
     r"^No map for ground truth b \(allow_missing counts"),
    (dict(levels={"a": {5: np.zeros((3, 4), np.int32)}}, truths={"a": [np.zeros((4, 4), np.uint16)]}),
     r"^Level 5 of a is 4 x 3 but its ground truth a is 4 x 4$"),
    (dict(levels={"a": [np.zeros((4, 4), np.int32)]}, truths={"a": [np.zeros((4, 4), np.uint16)]}),
     r"levels\['a'\] must be a Segmentation or \{t: label array\}, not list"),
    (dict(maps=[np.zeros((4, 4), np.uint8)], truths={"a": [np.zeros((4, 4), np.uint16)]}),
     r"maps must be a folder \(a path\) or a dict by stem, not list"),
    (dict(maps={"a": np.zeros((4, 4), np.uint8)}, truths={"a": [np.zeros((4, 4), np.uint16)]},
          thresholds=0), r"thresholds takes a whole number from 1 to 1000, not 0"),
    (dict(maps={"a": np.zeros((4, 4), np.uint8)}, truths={"a": [np.zeros((4, 4), np.uint16)]},
          max_dist=0.5), r"max_dist takes a number from 0 to 0.05, not 0.5"),
    (dict(maps={"a": "no/such.png"}, truths={"a": [np.zeros((4, 4), np.uint16)]}),
     r"Cannot open file no/such.png for reading"),
])
def test_evaluate_says_which_argument_and_key(kwargs, words):
    with pytest.raises((ValueError, OSError), match=words):
        tulvane.evaluate(**kwargs)


def test_paths_and_pil_images_are_taken_where_an_array_is(ormisk_maps):
    photo = rgb(photos[0])
    expected = tulvane.boundary_map(photo, channels="rgb")
    assert np.array_equal(tulvane.boundary_map(PIL.open(photos[0])), expected)
    assert np.array_equal(tulvane.boundary_map(photos[0]), expected)
    small = PIL.open(photos[0]).resize((60, 40))
    by_pil = tulvane.segment(small)
    by_array = tulvane.segment(np.asarray(small.convert("RGB")), channels="rgb")
    assert np.array_equal(by_pil.levels, by_array.levels)
    with pytest.raises(OSError, match="Cannot open file no/such.png for reading"):
        tulvane.boundary_map("no/such.png")
    with pytest.raises(ValueError, match="image must be a numpy array, a PIL image or a path"):
        tulvane.boundary_map([[1, 2]])


def test_every_docstring_example_runs():
    import doctest
    import inspect
    source = inspect.getsource(tulvane)
    assert "doctest: +SKIP" not in source
    failed, attempted = doctest.testmod(tulvane, optionflags=doctest.ELLIPSIS)
    assert failed == 0
    assert attempted >= 20


def test_evaluate_nms_no_thin_and_edge_truth():
    # A ridge three pixels wide on the split of a 20 x 20 image.
    halves = np.zeros((20, 20), np.uint16)
    halves[:, 10:] = 1
    ridge = np.zeros((20, 20), np.uint8)
    ridge[:, 8] = ridge[:, 10] = 128
    ridge[:, 9] = 255
    # The human's boundary as the benchmark draws it from the labels: column 9.
    edges = np.zeros((20, 20), np.uint8)
    edges[:, 9] = 1

    def counts(**options):
        table = tulvane.evaluate({"a": ridge}, options.pop("truths", {"a": [halves]}),
                                 thresholds=5, **options)["tables"]["boundary_counts"]
        return [tuple(row)[1:] for row in table]

    plain = counts()
    assert counts(truths={"a": [edges]}, truth_edges=True) == plain
    assert counts(nms=True) != plain
    # As it is, the three columns from 0.5 down: more map pixels than thinned.
    assert [c[4] for c in counts(thin=False)][:3] == [60, 60, 60]
    assert [c[4] for c in plain][:3] == [18, 18, 18]  # one column, less a pixel at each end
    with pytest.raises(ValueError, match="levels"):
        tulvane.evaluate(truths={"a": [edges]}, levels=".", truth_edges=True)
    r = tulvane.evaluate(truths=os.path.join(repoDir, "tests", "fixtures", "bsds_kit",
                                             "groundTruth"),
                         results=os.path.join(repoDir, "tests", "fixtures", "bsds_kit", "segs"),
                         thresholds=5)
    assert set(r["regions"]["fop"]) >= {"ods", "ois", "ap"}
    assert "fop_f" in r["tables"]["region_levels"].dtype.names


def test_evaluate_refuses_bad_input_with_the_programs_line(tmp_path):
    with pytest.raises(ValueError, match="truths"):
        tulvane.evaluate({"a": np.zeros((4, 4), np.uint8)}, None)
    with pytest.raises(ValueError, match="No human segmentation|ground truth|truth"):
        tulvane.evaluate({"a": np.zeros((4, 4), np.uint8)}, {"b": [np.zeros((4, 4), np.uint16)]})
    with pytest.raises(ValueError, match="integer"):
        tulvane.evaluate({"a": np.zeros((4, 4), np.uint8)}, {"a": [np.zeros((4, 4))]})


# ---- the package -------------------------------------------------------------------


def test_version_and_readers(tmp_path):
    with open(os.path.join(repoDir, "pyproject.toml")) as f:
        declared = [line.split('"')[1] for line in f if line.startswith("version = ")]
    assert declared == [tulvane.__version__.split()[0]]
    ormisk = program("ORMISK_BIN")
    line = subprocess.run([ormisk, "--version"], stdout=subprocess.PIPE, check=True).stdout
    assert line.decode() == "Ormisk " + tulvane.__version__ + "\n"
    for name in tf.__all__:
        exported = "SegmentationFiles" if name == "Segmentation" else name
        assert getattr(tulvane, exported) is getattr(tf, name)
    for function in (tulvane.boundary_map, tulvane.segment, tulvane.edge_hierarchy,
                     tulvane.evaluate):
        assert "Parameters" in function.__doc__ and "Examples" in function.__doc__

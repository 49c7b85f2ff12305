"""The Ormisk/Tulvane toolchain in-process, on numpy arrays.

One import gives the programs' computations and the readers of their files:

- :func:`boundary_map`: Ormisk's boundary map of an image;
- :func:`edge_map`: the learned boundary detector's map of an image
  (TulvaneEdges);
- :func:`segment`: TulvaneSegment's hierarchical segmentation of a photo (or
  of a boundary map), as a :class:`Segmentation`;
- :func:`edge_hierarchy`: TulvaneHierarchy's edge hierarchy of a segmentation
  (a :class:`Segmentation` or the files on disk), as an :class:`EdgeHierarchy`
  that saves, renders and writes the web page as the program does;
- :func:`evaluate`: TulvaneEvaluate's scores of boundary maps and
  segmentations against human segmentations, as a dict;
- the readers of every file (``read_label_file``, ``read_edge_file``, ...),
  from :mod:`tulvane_files`.

Every result equals the corresponding program's output byte for byte: the
same library functions compute it. Arrays come in as C-contiguous ``uint8``
arrays, ``H x W`` (grey) or ``H x W x 3`` with ``channels="bgr"`` (OpenCV's
order, the default) or ``"rgb"`` (scikit-image's, PIL's); BGR arrays are used
without a copy. The computations release the GIL, so threads can compute maps
at once. Failures raise ``ValueError`` (bad arrays or arguments), ``OSError``
(files) or ``MemoryError``, with the programs' own words.

Examples
--------
>>> import numpy as np, tulvane
>>> photo = np.zeros((60, 80, 3), np.uint8); photo[:, 40:] = 200
>>> m = tulvane.boundary_map(photo)
>>> m.shape, m.dtype
((60, 80), dtype('uint8'))
>>> s = tulvane.segment(photo)
>>> h = tulvane.edge_hierarchy(s)
>>> int(h.depth.max()) >= 1
True
"""

import io as _io
import json as _json
import os as _os
import shutil as _shutil
import tempfile as _tempfile
from typing import Optional as _Optional

import numpy as _np

from . import _tulvane
from ._tulvane import Generator
import tulvane_files as _files

# The readers, re-exported; the readers' Segmentation (the files of one image
# as read_segmentation gives them) is SegmentationFiles here, beside
# HierarchyFiles, since Segmentation is what segment() returns.
_reader_names = [name for name in _files.__all__ if name != "Segmentation"]
globals().update({name: getattr(_files, name) for name in _reader_names})
SegmentationFiles = _files.Segmentation

__version__ = _tulvane.__version__

__all__ = [
    "Generator",
    "boundary_map",
    "edge_map",
    "segment",
    "Segmentation",
    "edge_hierarchy",
    "EdgeHierarchy",
    "evaluate",
    "SegmentationFiles",
    "__version__",
] + _reader_names


def boundary_map(image, *, channels: str = "bgr", precise: bool = False, threads: int = 0,
                 generator: _Optional[Generator] = None) -> _np.ndarray:
    """Ormisk's boundary map of an image.

    Parameters
    ----------
    image : numpy.ndarray, PIL image or path
        ``uint8``, C-contiguous, ``H x W`` (grey: used as three equal channels,
        as Ormisk reads a grey file) or ``H x W x 3``; a PIL image is taken as
        RGB (``channels`` is then not looked at), a path is read as Ormisk
        reads it.
    channels : {"bgr", "rgb"}
        The order of a colour image's channels.
    precise : bool
        Exact integral sums, as ``Ormisk --precise``.
    threads : int
        Worker threads of this call's own (0: one per core). The map is the
        same for every count, and nothing process-wide changes: calls on
        several Python threads run at once, each on its own count.
    generator : Generator, optional
        The random state to draw from and advance; a sequence of calls with one
        generator equals one Ormisk run over the same images in order. None:
        a fresh generator, the map of ``Ormisk --independent``.

    Returns
    -------
    numpy.ndarray
        ``H x W`` ``uint8``: the map ``Ormisk --format png`` writes.

    Examples
    --------
    >>> import numpy as np, tulvane
    >>> photo = np.zeros((30, 40, 3), np.uint8); photo[:, 20:] = 255
    >>> m = tulvane.boundary_map(photo)
    >>> int(m[:, 19:21].max())
    255
    """
    image, channels = _image(image, "image", channels)
    return _tulvane.boundary_map(image, channels=channels, precise=precise, threads=threads,
                                 generator=generator)


def _edge_model_path() -> str:
    """The detector's model: beside the programs of the build tree this
    package was built in, or in ``<prefix>/share/tulvane/`` of an installed one."""
    here = _os.path.dirname(_os.path.abspath(__file__))
    name = "tulvane_edges.model"
    candidates = [_os.path.join(here, "..", "..", "bin", name)]
    parent = here
    for _ in range(5):
        parent = _os.path.dirname(parent)
        candidates.append(_os.path.join(parent, "share", "tulvane", name))
    for path in candidates:
        if _os.path.isfile(path):
            return _os.path.normpath(path)
    raise OSError("Cannot find the boundary detector model " + name +
                  ": not beside the build's programs or in <prefix>/share/tulvane")


def edge_map(image, *, channels: str = "bgr", model: _Optional[str] = None,
             thin: bool = True) -> _np.ndarray:
    """The learned boundary detector's map of an image.

    Parameters
    ----------
    image : numpy.ndarray
        ``uint8``, C-contiguous, ``H x W`` (grey: used as three equal channels)
        or ``H x W x 3``.
    channels : {"bgr", "rgb"}
        The order of a colour image's channels.
    model : str, optional
        The model file (``TulvaneEdges --model``); None: the one installed
        with the programs.
    thin : bool
        Thinned to one-pixel lines (False: ``TulvaneEdges --no-thin``).

    Returns
    -------
    numpy.ndarray
        ``H x W`` ``uint8``: the map ``TulvaneEdges`` writes, which
        ``TulvaneEvaluate --suffix _edges.png`` scores.

    Examples
    --------
    >>> import numpy as np, tulvane
    >>> photo = np.zeros((40, 40, 3), np.uint8); photo[:, 20:] = 255
    >>> m = tulvane.edge_map(photo)
    >>> int(m[10:30, 18:22].max()) > int(m[10:30, 5:10].max())
    True
    """
    return _tulvane._edge_map(image, channels, model if model is not None else _edge_model_path(),
                              thin)


class Segmentation:
    """A hierarchical segmentation as :func:`segment` makes it.

    Attributes
    ----------
    levels : numpy.ndarray
        ``(L, H, W)`` ``int32``: the 0-based region label of every pixel at
        every level (the label files hold them + 1).
    thresholds : numpy.ndarray
        ``(L,)``: each level's threshold t (5, 10, ...), the names of the
        label files ``<image>_<t>.label``.
    n_regions : numpy.ndarray
        ``(L,)``: the regions of each level.
    map : numpy.ndarray
        ``(H, W)`` ``uint8``: the boundary map the watershed ran on.
    basins : numpy.ndarray
        ``(H, W)`` ``int32``: the finest partition (the merge tree's leaves).
    parent, height : numpy.ndarray
        The merge tree: nodes ``0 .. nBasins-1`` are the basins, every further
        node a merge of two earlier ones; ``parent[i]`` is the node that merged
        node i (-1 at a root), ``height[i]`` its merge height (0 for a basin).
        Level t is the partition of every merge below t.
    ucm2 : numpy.ndarray
        ``(2H + 1, 2W + 1)`` ``float64``: the ultrametric contour map in the
        benchmark's layout, as ``TulvaneSegment --ucm-out FILE.mat`` writes it.
    """

    def __init__(self, native):
        self._native = native
        self.levels = native.levels
        self.thresholds = native.thresholds
        self.n_regions = native.n_regions
        self.map = native.map
        self.basins = native.basins
        self.parent, self.height = native.merge_tree

    @property
    def ucm2(self) -> _np.ndarray:
        return self._native.ucm2

    def save(self, labels_dir=None, regions_dir=None, image: str = "image", *,
             hierarchy_dir=None, ucm_out=None) -> None:
        """Writes what ``TulvaneSegment`` writes with ``--labels LABELS_DIR``,
        ``--regions REGIONS_DIR``, ``--hierarchy HIERARCHY_DIR`` and
        ``--ucm-out UCM_OUT`` (each when given) and ``--image IMAGE``: the
        same files, byte for byte, as one set (the folders must exist)."""
        if labels_dir is None and regions_dir is None and hierarchy_dir is None and ucm_out is None:
            raise ValueError("save needs labels_dir, regions_dir, hierarchy_dir or ucm_out")
        text = lambda p: "" if p is None else _os.fspath(p)  # noqa: E731
        self._native.save(text(labels_dir), text(regions_dir), text(hierarchy_dir), text(ucm_out),
                          image)

    def __repr__(self):
        h, w = self.basins.shape
        return (f"tulvane.Segmentation({w} x {h}, {len(self.thresholds)} levels, "
                f"{int(self.n_regions[0]) if len(self.n_regions) else 0} regions at the finest)")


def segment(photo=None, *, map=None, channels: str = "bgr", threads: int = 0) -> Segmentation:
    """TulvaneSegment's hierarchical segmentation of a photo.

    Parameters
    ----------
    photo : numpy.ndarray, PIL image or path
        ``uint8`` ``H x W`` or ``H x W x 3`` (a PIL image as RGB, a path read
        as TulvaneSegment reads it); its boundary map is Ormisk's,
        computed in-process (a photo of one colour gets an all-zero map), and
        the merging reads its colours and textures.
    map : numpy.ndarray, PIL image or path, optional
        ``uint8`` ``H x W`` (a PIL image or a file as grey), of the photo's size: a boundary map to segment by
        instead of Ormisk's (as ``TulvaneSegment --map``).
    channels : {"bgr", "rgb"}
        The order of a colour photo's channels.
    threads : int
        Worker threads of this call's own (0: one per core); nothing
        process-wide changes.

    Returns
    -------
    Segmentation

    Examples
    --------
    >>> import numpy as np, tulvane
    >>> photo = np.zeros((40, 40, 3), np.uint8); photo[10:30, 10:30] = (0, 0, 255)
    >>> s = tulvane.segment(photo)
    >>> s.levels.shape[1:]
    (40, 40)
    """
    photo, channels = _image(photo, "photo", channels)
    map, _ = _image(map, "map", grey=True)
    return Segmentation(_tulvane._segment(photo, map, channels, threads))


class EdgeHierarchy:
    """The edge hierarchy of a segmentation, as TulvaneHierarchy builds it.

    Nodes are numbered 0..N-1 as in the ``.edge`` and ``.nodamat`` files; the
    root is the one node whose parent is -1.

    Attributes
    ----------
    parent, depth, r1, r2, seg : numpy.ndarray
        ``(N,)`` ``int32``: each node's parent (-1 for the root), its depth
        (0 for the root), the two regions it separates (0-based labels of
        level ``seg``) and that level (-1 for the root).
    offsets : numpy.ndarray
        ``(N + 1,)`` ``int64``: node i's points are ``points[offsets[i]:offsets[i+1]]``.
    points : numpy.ndarray
        ``(P, 2)`` ``int32``: every node's edge points, x then y.
    width, height : int
        The segmentation's size.
    """

    def __init__(self, native):
        self._native = native
        arrays = native.arrays()
        for name in ("parent", "depth", "r1", "r2", "seg", "offsets", "points"):
            setattr(self, name, arrays[name])
        self.width = arrays["width"]
        self.height = arrays["height"]

    def __len__(self):
        return len(self.parent)

    def children(self, i: int) -> _np.ndarray:
        """The children of node ``i``, in the order the hierarchy attached them."""
        if not 0 <= i < len(self.parent):
            raise IndexError(f"node {i} is not in 0..{len(self.parent) - 1}")
        return _np.flatnonzero(self.parent == i).astype(_np.int32)

    def node_points(self, i: int) -> _np.ndarray:
        """The ``(n, 2)`` points of node ``i``'s edge."""
        return self.points[self.offsets[i]:self.offsets[i + 1]]

    def save(self, dir, name: str) -> None:
        """Writes ``DIR/NAME.edge`` and ``DIR/NAME.nodamat``, equal to
        TulvaneHierarchy's files, both or neither."""
        self._native.save(_os.fspath(dir), name)

    def render(self, photo=None, layout: str = "single", *, channels: str = "bgr") -> _np.ndarray:
        """The picture of ``TulvaneHierarchy --render`` (``layout="single"``)
        or of ``--render-layout panels``, over ``photo`` when given (resized
        to the segmentation's size as the program does), as an ``H x W x 3``
        BGR ``uint8`` array."""
        return self._native.render(photo, layout, channels)

    def html(self, path, photo=None, *, name: str = "image", channels: str = "bgr") -> None:
        """Writes the self-contained web page of ``TulvaneHierarchy --html``."""
        self._native.html(_os.fspath(path), photo, name, channels)

    def __repr__(self):
        return (f"tulvane.EdgeHierarchy({len(self)} nodes, depth "
                f"{int(self.depth.max()) if len(self) else 0}, {self.width} x {self.height})")


def edge_hierarchy(source, regions_dir=None, image: _Optional[str] = None, *,
                   threads: int = 0) -> EdgeHierarchy:
    """TulvaneHierarchy's edge hierarchy of a segmentation.

    Parameters
    ----------
    source : Segmentation or path
        A :class:`Segmentation`, or the folder of the label files
        (``--labels``), then ``regions_dir`` (``--regions``) and ``image``
        (``--image``).
    threads : int
        Threads that extract the levels' edges (0: one per core); the result
        is the same for every count.

    Returns
    -------
    EdgeHierarchy

    Raises
    ------
    OSError
        A file cannot be opened ("Cannot open file ...").
    ValueError
        A damaged file or too many edges at a level, with the builder's line.

    Examples
    --------
    >>> import numpy as np, os, tempfile, tulvane
    >>> photo = np.zeros((40, 40, 3), np.uint8); photo[10:30, 10:30] = (0, 0, 255)
    >>> folder = tempfile.mkdtemp()
    >>> for sub in ("labels", "regions", "hierarchy"):
    ...     os.mkdir(os.path.join(folder, sub))
    >>> tulvane.segment(photo).save(os.path.join(folder, "labels"),
    ...                             os.path.join(folder, "regions"), "square")
    >>> h = tulvane.edge_hierarchy(os.path.join(folder, "labels"),
    ...                            os.path.join(folder, "regions"), "square")
    >>> h.save(os.path.join(folder, "hierarchy"), "square")
    >>> sorted(os.listdir(os.path.join(folder, "hierarchy")))
    ['square.edge', 'square.nodamat']
    >>> len(h) == len(tulvane.edge_hierarchy(tulvane.segment(photo)))
    True
    """
    if isinstance(source, Segmentation):
        return EdgeHierarchy(_tulvane._hierarchy_of_segmentation(source._native, threads))
    if regions_dir is None or image is None:
        raise ValueError("edge_hierarchy takes a Segmentation, or labels_dir, regions_dir and image")
    return EdgeHierarchy(_tulvane._hierarchy_of_files(_os.fspath(source), _os.fspath(regions_dir),
                                                      image, threads))


def _table(text):
    """A CSV file of TulvaneEvaluate (its text) as a numpy structured array."""
    table = _np.genfromtxt(_io.StringIO(text), delimiter=",", names=True, dtype=None,
                           encoding="utf-8")
    return _np.atleast_1d(table)


def _is_path(value):
    return isinstance(value, (str, bytes, _os.PathLike))


def _is_pil(value):
    return hasattr(value, "convert") and hasattr(value, "mode") and hasattr(value, "size")


def _image(value, what, channels="bgr", grey=False):
    """An image argument as an array, and its channel order: arrays as they
    are, a PIL image as RGB (or grey), a path read as the programs read it."""
    if _is_pil(value):
        if grey:
            return _np.ascontiguousarray(_np.asarray(value.convert("L"))), "bgr"
        return _np.ascontiguousarray(_np.asarray(value.convert("RGB"))), "rgb"
    if _is_path(value):
        return _tulvane._read_image(_os.fsdecode(value), grey), "bgr"
    if value is not None and not isinstance(value, _np.ndarray):
        raise ValueError("%s must be a numpy array, a PIL image or a path, not %s"
                         % (what, type(value).__name__))
    return value, channels


def _map_array(value, what):
    """A boundary map given in a dict: H x W uint8 (value / 255), uint16
    (value / 65535) or float in 0..1; a PIL image or a path as grey."""
    if _is_pil(value):
        value = _np.asarray(value.convert("I;16") if value.mode.startswith("I") else
                            value.convert("L"))
    elif _is_path(value):
        value = _tulvane._read_image(_os.fsdecode(value), True)
    if not isinstance(value, _np.ndarray):
        raise ValueError("%s must be an H x W array, a PIL image or a path, not %s"
                         % (what, type(value).__name__))
    if value.ndim != 2 or value.size == 0:
        raise ValueError("%s must be an H x W array, not of shape %s" % (what, value.shape))
    if value.dtype in (_np.uint8, _np.uint16):
        return _np.ascontiguousarray(value)
    if value.dtype.kind == "f":
        if not _np.all((value >= 0) & (value <= 1)):
            raise ValueError("%s: a float map's values must lie in 0..1" % what)
        return _np.ascontiguousarray(value, dtype=_np.float64)
    raise ValueError("%s must be uint8, uint16 or float in 0..1, not %s" % (what, value.dtype))


def _label_array(value, what):
    if not isinstance(value, _np.ndarray) or value.ndim != 2 or value.dtype.kind not in "ui":
        raise ValueError("%s must be an H x W integer label array" % what)
    if value.size and (int(value.min()) < 0 or int(value.max()) > 2 ** 31 - 1):
        raise ValueError("%s: labels must lie in 0..2^31 - 1" % what)
    return _np.ascontiguousarray(value, dtype=_np.int32)


def _levels_of(stem, value):
    """One image's levels: a Segmentation (its label files' levels and labels)
    or {t: H x W label array}."""
    if isinstance(value, Segmentation):
        return [(int(t), _np.ascontiguousarray(level + 1, dtype=_np.int32))
                for t, level in zip(value.thresholds, value.levels)]
    if isinstance(value, dict):
        return [(int(t), _label_array(level, "levels[%r][%r]" % (stem, t)))
                for t, level in sorted(value.items())]
    raise ValueError("levels[%r] must be a Segmentation or {t: label array}, not %s"
                     % (stem, type(value).__name__))


def _check_settings(thresholds, max_dist, jobs):
    if isinstance(thresholds, bool) or not isinstance(thresholds, int) or \
            not 1 <= thresholds <= 1000:
        raise ValueError("thresholds takes a whole number from 1 to 1000, not %r" % (thresholds,))
    if isinstance(max_dist, bool) or not isinstance(max_dist, (int, float)) or \
            not 0 <= max_dist <= 0.05:
        raise ValueError("max_dist takes a number from 0 to 0.05, not %r" % (max_dist,))
    if isinstance(jobs, bool) or not isinstance(jobs, int) or not 0 <= jobs <= 1024:
        raise ValueError("jobs takes a whole number from 0 (every core) to 1024, not %r"
                         % (jobs,))


def _result_of(console, files):
    """evaluate's dict from the report's files (name: bytes) and the table."""
    result = _json.loads(files["summary.json"].decode("utf-8"))
    result["tables"] = {name[:-4]: _table(files[name].decode("utf-8"))
                        for name in sorted(files) if name.endswith(".csv")}
    result["console"] = console
    return result


def evaluate(maps=None, truths=None, *, thresholds: int = 99, max_dist: float = 0.0075,
             levels=None, results=None, jobs: int = 0, suffixes=None,
             allow_missing: bool = False, nms: bool = False, thin: bool = True,
             truth_edges: bool = False) -> dict:
    """TulvaneEvaluate's scores: boundary maps and segmentations against
    human segmentations.

    Arrays are scored in memory by the library functions the program calls
    (no file is written); folders are read as the program reads them. Either
    way the numbers are the program's.

    Parameters
    ----------
    maps : path or dict, optional
        The boundary maps: a folder (``--maps``), or ``{stem: map}`` with each
        map an ``H x W`` array (``uint8``: value / 255; ``uint16``: value /
        65535; float: 0..1), a PIL image (read as grey) or a path.
    truths : path or dict
        The human segmentations: a folder (``--truth``: ``<stem>.mat``,
        ``<stem>_<k>.png``, ...), or ``{stem: [H x W label array, ...]}`` with
        one integer label image per human.
    thresholds : int
        The number of thresholds, 1 to 1000 (``--thresholds``).
    max_dist : float
        The matching tolerance as a fraction of the diagonal, 0 to 0.05
        (``--max-dist``).
    levels : path or dict, optional
        The segmentations to score by region: a folder (``--levels``), or
        ``{stem: Segmentation}`` (its levels as its label files hold them), or
        ``{stem: {t: H x W label array}}``.
    results : path or dict, optional
        Results as the public benchmark takes them: a folder (``--results``:
        ``<stem>.png`` contour maps, ``<stem>.mat`` with ``ucm2`` or ``segs``),
        or ``{stem: map}`` as for ``maps``; a result without ground truth is
        skipped (and said so in ``"console"``).
    allow_missing : bool
        A ground truth without its map or result counts as nothing detected
        (``--allow-missing``) instead of an error.
    nms : bool
        Suppress raw boundary maps first, as edge detectors' evaluations do
        (``--nms``).
    thin : bool
        False matches the maps' pixels without thinning them (``--no-thin``).
    truth_edges : bool
        The ground truth is binary edge images, one per human (``--truth-edges``):
        a folder of ``<stem>.png`` / ``<stem>_<k>.png``, or ``{stem: [H x W array,
        ...]}`` with nonzero on the boundary. Boundaries only.
    jobs : int
        Images evaluated at once (0: every core); the scores are the same.
    suffixes : list of str, optional
        The maps' name endings in a folder (``--suffix``).

    Returns
    -------
    dict
        ``summary.json``'s keys and numbers (of the maps: ``"images"``,
        ``"ods"``, ``"ois"``, ``"ap"``, ...; of the levels: ``"regions"``), plus ``"tables"``: each CSV file TulvaneEvaluate writes
        (``"boundary_thresholds"``, ``"boundary_images"``, ...) as a numpy
        structured array, and ``"console"``, the table the program prints.

    Raises
    ------
    ValueError
        A bad argument, naming it (and the dict key), or bad input, with the
        program's line (naming the key where the program names a file).
    OSError
        A file cannot be read or the results cannot be written.

    Examples
    --------
    A human splits a 40 x 40 image at column 20; the benchmark draws that
    boundary on column 19, where the map finds it:

    >>> import numpy as np, tulvane
    >>> human = np.zeros((40, 40), np.uint16); human[:, 20:] = 1
    >>> m = np.zeros((40, 40), np.uint8); m[:, 19] = 255
    >>> r = tulvane.evaluate({"a": m}, {"a": [human]}, thresholds=5)
    >>> r["ods"]["f"], r["images"]
    (1.0, 1)
    >>> r["tables"]["boundary_images"]["image"].tolist()
    ['a']
    """
    if truths is None:
        raise ValueError("evaluate needs truths")
    if maps is None and levels is None and results is None:
        raise ValueError("evaluate needs maps, levels or results")
    if maps is not None and results is not None:
        raise ValueError("evaluate takes maps or results, not both")
    _check_settings(thresholds, max_dist, jobs)
    for name, value in (("maps", maps), ("truths", truths), ("levels", levels),
                        ("results", results)):
        if value is not None and not _is_path(value) and not isinstance(value, dict):
            raise ValueError("%s must be a folder (a path) or a dict by stem, not %s"
                             % (name, type(value).__name__))
    arrays = [v for v in (maps, levels, results) if isinstance(v, dict)]
    if arrays or isinstance(truths, dict):
        if any(_is_path(v) for v in (maps, levels, results)):
            raise ValueError("evaluate takes maps, levels and results all as dicts or all as "
                             "folders")
        if suffixes:
            raise ValueError("suffixes are for a folder of maps")
        given = maps if maps is not None else results
        map_list = [(str(stem), _map_array(m, "%s[%r]" % ("maps" if maps is not None
                                                           else "results", stem)))
                    for stem, m in (given or {}).items()]
        if isinstance(truths, dict):
            truth_arg = []
            for stem, humans in truths.items():
                if isinstance(humans, _np.ndarray) and humans.ndim == 2:
                    raise ValueError("truths[%r] must be a list of label arrays, one per human"
                                     % (stem,))
                truth_arg.append((str(stem), [_label_array(
                    (h != 0).astype(_np.int32) if truth_edges and isinstance(h, _np.ndarray)
                    else h, "truths[%r][%d]" % (stem, k)) for k, h in enumerate(humans)]))
        else:
            truth_arg = _os.fsdecode(truths)
        level_list = [(str(stem), _levels_of(stem, value))
                      for stem, value in (levels or {}).items()]
        console, files = _tulvane._evaluate_arrays(map_list, truth_arg, level_list, thresholds,
                                                   float(max_dist), jobs, allow_missing,
                                                   results is not None, nms, thin, truth_edges)
        return _result_of(console, files)

    work = _tempfile.mkdtemp(prefix="tulvane-evaluate-")
    try:
        out = _os.path.join(work, "out")
        args = ["--thresholds", str(thresholds), "--max-dist", repr(float(max_dist)),
                "--out", out, "--truth", _os.fsdecode(truths)]
        if jobs:
            args += ["--jobs", str(jobs)]
        if results is not None:
            args += ["--results", _os.fsdecode(results)]
        if allow_missing:
            args += ["--allow-missing"]
        if nms:
            args += ["--nms"]
        if not thin:
            args += ["--no-thin"]
        if truth_edges:
            args += ["--truth-edges"]
        if maps is not None:
            args += ["--maps", _os.fsdecode(maps)]
        for suffix in suffixes or []:
            args += ["--suffix", suffix]
        if levels is not None:
            args += ["--levels", _os.fsdecode(levels)]
        status, console = _tulvane._evaluate_command(args)
        if status != 0:
            lines = [line for line in console.splitlines() if line.strip()]
            line = lines[0] if lines else "TulvaneEvaluate failed with status %d" % status
            raise (OSError if status in (-3, 253) else ValueError)(line)
        files = {}
        for name in _os.listdir(out):
            with open(_os.path.join(out, name), "rb") as f:
                files[name] = f.read()
        # The table, without the line naming the temporary folder.
        lines = console.splitlines(keepends=True)
        if lines and lines[-1].startswith("Results written to "):
            lines.pop()
        return _result_of("".join(lines), files)
    finally:
        _shutil.rmtree(work, ignore_errors=True)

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
    image : numpy.ndarray
        ``uint8``, C-contiguous, ``H x W`` (grey: used as three equal channels,
        as Ormisk reads a grey file) or ``H x W x 3``.
    channels : {"bgr", "rgb"}
        The order of a colour image's channels.
    precise : bool
        Exact integral sums, as ``Ormisk --precise``.
    threads : int
        OpenCV's worker threads for this call (0: as they are, every core by
        default). The map is the same for every count.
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
    photo : numpy.ndarray
        ``uint8`` ``H x W`` or ``H x W x 3``; its boundary map is Ormisk's,
        computed in-process (a photo of one colour gets an all-zero map), and
        the merging reads its colours and textures.
    map : numpy.ndarray, optional
        ``uint8`` ``H x W``, of the photo's size: a boundary map to segment by
        instead of Ormisk's (as ``TulvaneSegment --map``).
    channels : {"bgr", "rgb"}
        The order of a colour photo's channels.
    threads : int
        OpenCV's worker threads for this call (0: as they are).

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
    >>> h = tulvane.edge_hierarchy("labels", "regions", "coffee")   # doctest: +SKIP
    >>> h.save("hierarchy", "coffee")                                # doctest: +SKIP
    """
    if isinstance(source, Segmentation):
        return EdgeHierarchy(_tulvane._hierarchy_of_segmentation(source._native, threads))
    if regions_dir is None or image is None:
        raise ValueError("edge_hierarchy takes a Segmentation, or labels_dir, regions_dir and image")
    return EdgeHierarchy(_tulvane._hierarchy_of_files(_os.fspath(source), _os.fspath(regions_dir),
                                                      image, threads))


def _table(path):
    """A CSV file of TulvaneEvaluate as a numpy structured array."""
    table = _np.genfromtxt(path, delimiter=",", names=True, dtype=None, encoding="utf-8")
    return _np.atleast_1d(table)


def evaluate(maps=None, truths=None, *, thresholds: int = 99, max_dist: float = 0.0075,
             levels=None, results=None, jobs: int = 0, suffixes=None,
             allow_missing: bool = False, nms: bool = False, thin: bool = True,
             truth_edges: bool = False) -> dict:
    """TulvaneEvaluate's scores: boundary maps and segmentations against
    human segmentations.

    Parameters
    ----------
    maps : path or dict, optional
        The boundary maps: a folder (``--maps``), or ``{stem: H x W uint8}``.
    truths : path or dict
        The human segmentations: a folder (``--truth``: ``<stem>.mat``,
        ``<stem>_<k>.png``, ...), or ``{stem: [H x W label array, ...]}`` with
        one integer label image per human.
    thresholds : int
        The number of thresholds (``--thresholds``).
    max_dist : float
        The matching tolerance as a fraction of the diagonal (``--max-dist``).
    levels : path or dict, optional
        The segmentations to score by region: a folder (``--levels``), or
        ``{stem: Segmentation}`` (its levels are saved as TulvaneSegment does).
    results : path, optional
        A folder of results as the public benchmark takes them (``--results``:
        ``<stem>.png`` contour maps, ``<stem>.mat`` with ``ucm2`` or ``segs``).
    allow_missing : bool
        A ground truth without a result counts as nothing detected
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
        The maps' name endings (``--suffix``).

    Returns
    -------
    dict
        ``summary.json``'s keys and numbers, plus ``"tables"``: each CSV file
        TulvaneEvaluate writes (``"boundary_thresholds"``, ``"boundary_images"``,
        ...) as a numpy structured array, and ``"console"``, the table the program
        prints.

    Raises
    ------
    ValueError
        A bad option or bad input, with the program's line.
    OSError
        The results cannot be written.

    Examples
    --------
    >>> import numpy as np, tulvane
    >>> human = np.zeros((40, 40), np.uint16); human[:, 20:] = 1
    >>> m = np.zeros((40, 40), np.uint8); m[:, 20] = 255
    >>> r = tulvane.evaluate({"a": m}, {"a": [human]}, thresholds=5)
    >>> round(r["boundary"]["ods"]["f"], 2) > 0.9                    # doctest: +SKIP
    True
    """
    if truths is None:
        raise ValueError("evaluate needs truths")
    if maps is None and levels is None and results is None:
        raise ValueError("evaluate needs maps, levels or results")
    work = _tempfile.mkdtemp(prefix="tulvane-evaluate-")
    try:
        args = ["--thresholds", str(thresholds), "--max-dist", repr(float(max_dist)),
                "--out", _os.path.join(work, "out")]
        if jobs:
            args += ["--jobs", str(jobs)]
        if results is not None:
            args += ["--results", _os.fspath(results)]
        if allow_missing:
            args += ["--allow-missing"]
        if nms:
            args += ["--nms"]
        if not thin:
            args += ["--no-thin"]
        if truth_edges:
            args += ["--truth-edges"]
        if isinstance(truths, dict):
            folder = _os.path.join(work, "truth")
            _os.makedirs(folder)
            for stem, humans in truths.items():
                for k, human in enumerate(humans, 1):
                    labels = _np.ascontiguousarray(human)
                    if truth_edges:
                        if labels.ndim != 2 or labels.dtype.kind not in "uib":
                            raise ValueError("the edge images of %s must be H x W arrays" % stem)
                        _tulvane._write_grey_png(_os.path.join(folder, "%s_%d.png" % (stem, k)),
                                                 _np.where(labels != 0, 255, 0).astype(_np.uint8))
                        continue
                    if labels.dtype.kind not in "ui" or labels.ndim != 2:
                        raise ValueError("the human segmentations of %s must be H x W integer "
                                         "label images" % stem)
                    if labels.size and (labels.min() < 0 or labels.max() > 65535):
                        raise ValueError("the labels of %s must lie in 0..65535" % stem)
                    _tulvane._write_grey_png(_os.path.join(folder, "%s_%d.png" % (stem, k)),
                                             labels.astype(_np.uint16))
            truths = folder
        args += ["--truth", _os.fspath(truths)]
        if maps is not None:
            if isinstance(maps, dict):
                folder = _os.path.join(work, "maps")
                _os.makedirs(folder)
                for stem, m in maps.items():
                    _tulvane._write_grey_png(_os.path.join(folder, stem + "_pb_map.png"),
                                             _np.ascontiguousarray(m))
                maps = folder
            args += ["--maps", _os.fspath(maps)]
        for suffix in suffixes or []:
            args += ["--suffix", suffix]
        if levels is not None:
            if isinstance(levels, dict):
                folder = _os.path.join(work, "levels")
                regions = _os.path.join(work, "regions")
                _os.makedirs(folder)
                _os.makedirs(regions, exist_ok=True)
                for stem, seg in levels.items():
                    seg.save(folder, regions, stem)
                levels = folder
            args += ["--levels", _os.fspath(levels)]
        status, console = _tulvane._evaluate_command(args)
        if status != 0:
            lines = [line for line in console.splitlines() if line.strip()]
            line = lines[0] if lines else "TulvaneEvaluate failed with status %d" % status
            raise (OSError if status in (-3, 253) else ValueError)(line)
        out = _os.path.join(work, "out")
        with open(_os.path.join(out, "summary.json")) as f:
            result = _json.load(f)
        result["tables"] = {name[:-4]: _table(_os.path.join(out, name))
                            for name in sorted(_os.listdir(out)) if name.endswith(".csv")}
        # The table, without the line naming the temporary folder.
        lines = console.splitlines(keepends=True)
        if lines and lines[-1].startswith("Results written to "):
            lines.pop()
        result["console"] = "".join(lines)
        return result
    finally:
        _shutil.rmtree(work, ignore_errors=True)

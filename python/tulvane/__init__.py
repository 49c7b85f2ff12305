"""The Ormisk/Tulvane toolchain in-process, on numpy arrays.

One import gives the programs' computations and the readers of their files:

- :func:`boundary_map`: Ormisk's boundary map of an image;
- :func:`segment`: TulvaneSegment's hierarchical segmentation of a photo (or
  of a boundary map), as a :class:`Segmentation`;
- :func:`edge_hierarchy`: TulvaneHierarchy's edge hierarchy of a segmentation
  (a :class:`Segmentation` or the files on disk), as an :class:`EdgeHierarchy`
  that saves, renders and writes the web page as the program does;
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

import os as _os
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
    "segment",
    "Segmentation",
    "edge_hierarchy",
    "EdgeHierarchy",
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
        ``(H, W)`` ``int32``: the finest partition, the watershed's basins.
    parent, height : numpy.ndarray
        The merge tree: nodes ``0 .. nBasins-1`` are the basins, node
        ``nBasins + k`` is the k-th merge; ``parent[i]`` is the node that
        merged node i (a root is its own parent), ``height[i]`` the merge
        height of node i (0 for the basins).
    """

    def __init__(self, native):
        self._native = native
        self.levels = native.levels
        self.thresholds = native.thresholds
        self.n_regions = native.n_regions
        self.map = native.map
        self.basins = native.basins
        self.parent, self.height = native.merge_tree

    def save(self, labels_dir, regions_dir, image: str) -> None:
        """Writes the label files, the region table and the correspondence
        table exactly as ``TulvaneSegment --labels LABELS_DIR --regions
        REGIONS_DIR --image IMAGE`` does (``LABELS_DIR/IMAGE/`` is made)."""
        self._native.save(_os.fspath(labels_dir), _os.fspath(regions_dir), image)

    def __repr__(self):
        h, w = self.map.shape
        return (f"tulvane.Segmentation({w} x {h}, {len(self.thresholds)} levels, "
                f"{int(self.n_regions[0]) if len(self.n_regions) else 0} regions at the finest)")


def segment(photo=None, *, map=None, channels: str = "bgr", threads: int = 0) -> Segmentation:
    """TulvaneSegment's hierarchical segmentation of a photo.

    Parameters
    ----------
    photo : numpy.ndarray, optional
        ``uint8`` ``H x W`` or ``H x W x 3``; its boundary map is Ormisk's,
        computed in-process (a photo of one colour gets an all-zero map).
    map : numpy.ndarray, optional
        ``uint8`` ``H x W``: a boundary map to segment instead (as
        ``TulvaneSegment --map``); with a photo, of the photo's size.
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

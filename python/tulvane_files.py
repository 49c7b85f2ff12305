"""Readers for the files of the Ormisk/Tulvane toolchain, in plain numpy.

The edge-hierarchy builder (``TulvaneHierarchy``) reads the hierarchical
segmentation of one image and writes its edge hierarchy. This module reads all
of those files back into numpy arrays:

- ``<image>_<t>.label``: :func:`read_label_file` gives a :class:`LabelMap`;
- ``<image>.region``: :func:`read_region_file`, a list of :class:`RegionRecord`;
- ``<image>.corr``: :func:`read_corr_file`, a :class:`CorrTable`;
- the summary layout of a region table: :func:`read_region_summary_file`, a
  list of :class:`RegionSummaryRecord`;
- ``<image>.edge``: :func:`read_edge_file`, a list of :class:`EdgeRecord`;
- ``<image>.nodamat``: :func:`read_nodamat_file`, a :class:`Hierarchy`.

:func:`read_segmentation` reads one image's inputs the way the builder does,
:func:`read_hierarchy` one image's outputs, checked against each other.

Every number in the files is a 32-bit signed little-endian integer; a point is
two of them, x then y, and comes back as one row of an ``N x 2`` ``int32``
array. Arrays are fresh native-endian copies the caller may modify.

**Sources.** Every reader takes a path (``str`` or :class:`os.PathLike`), the
file's bytes (``bytes``, ``bytearray``, ``memoryview``) or a binary file object,
read from its current position to its end. Error messages name the path, the
file object's ``name`` or, for bytes, the ``name`` argument (``"<bytes>"`` by
default).

**Errors.** The files are untrusted. Every count is checked against the bytes
actually present before anything is allocated for it, with the limits of the
builder's own readers, and a file that does not hold what its counts say
raises :class:`TruncatedFileError` (it ends too early) or
:class:`CorruptFileError` (a negative or impossible count, a value out of
range). Both derive from :class:`FileFormatError`, a :class:`ValueError`, and
their message reads ``"File <name> is truncated: <what>"`` or
``"File <name> is corrupt: <what>"``, the builder's message with the reason.
No reader ever returns a short or partly filled result. A missing file raises
the usual :class:`OSError`.

Bytes after the data are ignored in the input files (.label, .region, .corr,
summary layout), as the builder ignores them; the builder's outputs (.edge,
.nodamat) must be exactly as long as their counts say.

Example, the depth histogram of a hierarchy::

    import numpy as np, tulvane_files as tf
    tree = tf.read_nodamat_file("out/coffee.nodamat")
    for depth, count in enumerate(np.bincount(tree.depth)):
        print(depth, count)
"""

import errno
import os
import stat
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple

import numpy as np

__all__ = [
    "FileFormatError", "TruncatedFileError", "CorruptFileError",
    "LabelMap", "RegionRecord", "CorrTable", "RegionSummaryRecord", "EdgeRecord", "Hierarchy",
    "Segmentation", "HierarchyFiles",
    "read_label_file", "read_region_file", "read_corr_file", "read_region_summary_file",
    "read_edge_file", "read_nodamat_file", "read_segmentation", "read_hierarchy",
    "maxLevels", "levelStep",
]

#: The most segmentation levels the builder reads, and the threshold step
#: between them: level i (from 0) has threshold (i + 1) * levelStep.
maxLevels = 51
levelStep = 5

# Pixels are indexed by 32-bit integers in the builder.
_maxPixels = 2**31 - 1


# ---- errors -------------------------------------------------------------------

class FileFormatError(ValueError):
    """A file that does not hold what its counts say.

    ``name`` is the file's name as given, ``kind`` is ``"truncated"`` or
    ``"corrupt"`` and ``reason`` says what was found.
    """

    kind = "damaged"

    def __init__(self, name: str, reason: str):
        self.name = name
        self.reason = reason
        super().__init__("File %s is %s: %s" % (name, self.kind, reason))


class TruncatedFileError(FileFormatError):
    """The file ends before its counts say."""

    kind = "truncated"


class CorruptFileError(FileFormatError):
    """A count or value that no writer makes: negative, too large, out of range."""

    kind = "corrupt"


# ---- records ------------------------------------------------------------------

@dataclass
class LabelMap:
    """One segmentation level: ``labels[y, x]`` is the label of pixel (x, y).

    ``labels`` is a ``height x width`` ``int32`` array, 1-based as in the file
    (the regions carry the labels 1 to ``nRegions``; subtract 1 for the
    builder's 0-based labels).
    """

    width: int
    height: int
    nRegions: int
    labels: np.ndarray


@dataclass
class RegionRecord:
    """One record of the region table.

    ``ptsA`` and ``ptsB`` are ``N x 2`` ``int32`` arrays of (x, y), in file
    order. In the toolchain's segmentations ``ptsA`` holds the region's
    boundary pixels and ``ptsB`` all its pixels.
    """

    regionId: int
    ptsA: np.ndarray
    ptsB: np.ndarray

    @property
    def nPtsA(self) -> int:
        return len(self.ptsA)

    @property
    def nPtsB(self) -> int:
        return len(self.ptsB)


@dataclass
class CorrTable:
    """The correspondence table: ``rows[l][k]`` is the 0-based region-table
    position of the record describing label k + 1 of level l.

    ``N`` and ``NLABELS`` (one per block read) are the counts as stored; the
    builder skips them. ``len(table)`` and ``table[l]`` reach the rows.
    Entries are kept as they are (see :func:`read_segmentation` for the check
    against the region table).
    """

    N: int
    NLABELS: List[int]
    rows: List[np.ndarray]

    def __len__(self) -> int:
        return len(self.rows)

    def __getitem__(self, level: int) -> np.ndarray:
        return self.rows[level]


@dataclass
class RegionSummaryRecord:
    """One record of the second region-table layout: three values as stored
    and an ``N x 2`` ``int32`` point list."""

    valueA: int
    valueB: int
    valueC: int
    pts: np.ndarray

    @property
    def nPts(self) -> int:
        return len(self.pts)


@dataclass
class EdgeRecord:
    """One node of the ``.edge`` file.

    ``regionIds`` are the ``regionId``\\ s of the two regions the edge separates
    (for the root, both that of region-table record 0); ``pts`` is its
    ``N x 2`` ``int32`` point list. The file holds no level and no labels: the
    node's level and its labels there are not part of it.
    """

    id: int
    regionIds: Tuple[int, int]
    pts: np.ndarray

    @property
    def nPts(self) -> int:
        return len(self.pts)


@dataclass
class Hierarchy:
    """The hierarchy of a ``.nodamat`` file: N nodes, ids 0 to N - 1, root 0.

    - ``matrix``: the ``N x N`` ``uint8`` matrix as stored, ``matrix[p, c]``
      is 1 when node c is a child of node p;
    - ``parent``: ``int32`` array, the parent of every node, -1 for the root;
    - ``children``: per node an ``int32`` array of its children, by increasing
      id (the order in which the builder attached them);
    - ``depth``: ``int32`` array, 0 for the root, 1 for its children, ...
    """

    N: int
    matrix: np.ndarray
    parent: np.ndarray
    children: List[np.ndarray]
    depth: np.ndarray


@dataclass
class Segmentation:
    """One image's inputs as the builder uses them (see :func:`read_segmentation`)."""

    levels: List[LabelMap]
    regions: List[RegionRecord]
    corr: CorrTable

    @property
    def numLevels(self) -> int:
        return len(self.levels)


@dataclass
class HierarchyFiles:
    """One image's outputs (see :func:`read_hierarchy`)."""

    edges: List[EdgeRecord]
    tree: Hierarchy


# ---- the byte source ----------------------------------------------------------

def _regular_size(fd: int, shown: str) -> int:
    """The size of the regular file open as `fd`; OSError for anything else
    (a FIFO, a device such as /dev/zero, a folder), as the programs refuse them."""
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode):
        raise OSError(errno.EINVAL, "Cannot open file %s for reading: not a regular file" % shown)
    return info.st_size


def _load(source, name: Optional[str]) -> Tuple[bytes, str]:
    """The bytes of `source` and the name for messages. A path or a file
    object with a descriptor must be a regular file, read no further than
    its size."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        # Without O_NONBLOCK, opening a FIFO waits for a writer.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
        with os.fdopen(fd, "rb") as f:
            size = _regular_size(fd, str(path))
            return f.read(size), name or str(path)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), name or "<bytes>"
    if hasattr(source, "read"):
        try:
            fd = source.fileno()
        except (AttributeError, OSError, ValueError):
            fd = None  # a stream in memory: its bytes are there already
        if fd is not None:
            shown = str(getattr(source, "name", "<stream>"))
            left = max(_regular_size(fd, shown) - source.tell(), 0)
            data = source.read(left)
        else:
            data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("a binary file object is needed, got one that reads %s"
                            % type(data).__name__)
        return bytes(data), name or str(getattr(source, "name", "<stream>"))
    raise TypeError("a path, bytes or a binary file object is needed, got %s"
                    % type(source).__name__)


class _Cursor:
    """Reads little-endian int32s from `data`, checking every count first."""

    def __init__(self, data: bytes, name: str):
        self.data = data
        self.name = name
        self.pos = 0

    @property
    def left(self) -> int:
        return len(self.data) - self.pos

    def truncated(self, what: str) -> TruncatedFileError:
        return TruncatedFileError(self.name, "%s at offset %d, %d bytes left"
                                  % (what, self.pos, self.left))

    def corrupt(self, what: str) -> CorruptFileError:
        return CorruptFileError(self.name, what)

    def int32(self, what: str) -> int:
        if self.left < 4:
            raise self.truncated("no room for " + what)
        value = int.from_bytes(self.data[self.pos:self.pos + 4], "little", signed=True)
        self.pos += 4
        return value

    def record_count(self, field: str, lowest: int, records: str, record_bytes: int,
                     shown: Optional[str] = None) -> int:
        """Reads the count `field` of records taking at least `record_bytes`
        each: corrupt below `lowest`, truncated when they cannot fit in the
        bytes left. `shown` names the count in the corrupt message."""
        count = self.int32(field)
        if count < lowest:
            raise self.corrupt("%s %d" % (shown or field, count))
        if count > self.left // record_bytes:
            raise self.truncated("no room for %d %s" % (count, records))
        return count

    def int32s(self, count: int, what: str) -> np.ndarray:
        if count < 0:
            raise self.corrupt("%s: negative count %d" % (what, count))
        if count > self.left // 4:
            raise self.truncated("no room for %s (%d integers)" % (what, count))
        values = np.frombuffer(self.data, "<i4", count, self.pos).astype(np.int32)
        self.pos += 4 * count
        return values

    def points(self, count: int, what: str) -> np.ndarray:
        if count < 0:
            raise self.corrupt("%s: negative point count %d" % (what, count))
        if count > self.left // 8:
            raise self.truncated("no room for %s (%d points)" % (what, count))
        return self.int32s(2 * count, what).reshape(count, 2)

    def bytes_(self, count: int, what: str) -> np.ndarray:
        if count > self.left:
            raise self.truncated("no room for %s (%d bytes)" % (what, count))
        values = np.frombuffer(self.data, np.uint8, count, self.pos).copy()
        self.pos += count
        return values

    def at_end(self, what: str) -> None:
        if self.left:
            raise self.corrupt("%d bytes after %s" % (self.left, what))


# ---- segmentation inputs ------------------------------------------------------

def read_label_file(source, name: Optional[str] = None) -> LabelMap:
    """Reads a ``.label`` file: ``width``, ``height``, ``nRegions``, then
    ``width * height`` labels, row-major with x fastest, 1-based.

    Returns a :class:`LabelMap` whose ``labels`` keep the file's 1-based values.

    Corrupt when width or height is below 1, width * height exceeds 2^31 - 1,
    ``nRegions`` is below 1 or above width * height (every region owns a
    pixel), or a label lies outside 1..``nRegions``. Truncated when the file
    ends before the header or the labels; bytes after the labels are ignored.
    """
    cur = _Cursor(*_load(source, name))
    width = cur.int32("width")
    height = cur.int32("height")
    nRegions = cur.int32("nRegions")
    if width < 1 or height < 1:
        raise cur.corrupt("size %d x %d" % (width, height))
    if nRegions < 1:
        raise cur.corrupt("nRegions %d" % nRegions)
    pixels = width * height
    if pixels > _maxPixels:
        raise cur.corrupt("size %d x %d exceeds 2^31 - 1 pixels" % (width, height))
    if nRegions > pixels:
        raise cur.corrupt("nRegions %d exceeds the %d pixels" % (nRegions, pixels))
    labels = cur.int32s(pixels, "the labels")
    bad = np.flatnonzero((labels < 1) | (labels > nRegions))
    if bad.size:
        i = int(bad[0])
        raise cur.corrupt("label %d of pixel (%d, %d) outside 1..%d"
                          % (labels[i], i % width, i // width, nRegions))
    return LabelMap(width, height, nRegions, labels.reshape(height, width))


def read_region_file(source, name: Optional[str] = None) -> List[RegionRecord]:
    """Reads a ``.region`` file: ``numRegions``, then per record ``regionId``,
    ``nPtsA``, ``nPtsA`` points, ``nPtsB``, ``nPtsB`` points.

    Returns the records in file order; a record is addressed by its 0-based
    position, as the ``.corr`` entries do. Corrupt on a negative count;
    truncated when the records cannot fit in the bytes left (each takes at
    least 12). Bytes after the last record are ignored.
    """
    cur = _Cursor(*_load(source, name))
    numRegions = cur.record_count("numRegions", 0, "region records", 12)
    table = []
    for i in range(numRegions):
        what = "record %d" % i
        regionId = cur.int32("the regionId of " + what)
        ptsA = cur.points(cur.int32("nPtsA of " + what), "ptsA of " + what)
        ptsB = cur.points(cur.int32("nPtsB of " + what), "ptsB of " + what)
        table.append(RegionRecord(regionId, ptsA, ptsB))
    return table


def read_corr_file(source, nRegions: Optional[Sequence[int]] = None,
                   name: Optional[str] = None) -> CorrTable:
    """Reads a ``.corr`` file: ``N``, then per level a block of ``NLABELS``
    and one region-table position per label of the level.

    The builder trusts only the label files for the block lengths: it reads
    ``len(nRegions)`` blocks of ``nRegions[l]`` entries, skipping ``N`` and
    every ``NLABELS``. So does this reader when given ``nRegions`` (the
    ``nRegions`` of the levels used, e.g. ``[m.nRegions for m in levels]``);
    corrupt when one of them is negative.

    Without ``nRegions`` it takes the file's own counts: ``N`` blocks, each of
    ``NLABELS`` entries (a file written by the toolchain's segmenter holds the
    number of label files and each level's region count there); corrupt when
    ``N`` or an ``NLABELS`` is negative.

    Either way truncated when a block runs past the end of the file; bytes
    after the last block taken are ignored. Entries are kept as they are.
    """
    cur = _Cursor(*_load(source, name))
    if nRegions is not None:
        counts = [int(n) for n in nRegions]
        for level, n in enumerate(counts):
            if n < 0:
                raise cur.corrupt("nRegions %d given for level %d" % (n, level))
    N = cur.int32("N")
    if nRegions is None:
        if N < 0:
            raise cur.corrupt("N %d" % N)
        # Every block takes at least its NLABELS.
        if N > cur.left // 4:
            raise cur.truncated("no room for %d level blocks" % N)
        counts = None
        numLevels = N
    else:
        numLevels = len(counts)
    NLABELS, rows = [], []
    for level in range(numLevels):
        stored = cur.int32("NLABELS of level %d" % level)
        n = stored if counts is None else counts[level]
        NLABELS.append(stored)
        rows.append(cur.int32s(n, "the entries of level %d" % level))
    return CorrTable(N, NLABELS, rows)


def read_region_summary_file(source, name: Optional[str] = None) -> List[RegionSummaryRecord]:
    """Reads a region table in the second (summary) layout: ``N``, then per
    record ``valueA``, ``valueB``, ``valueC``, ``nPts`` and ``nPts`` points.

    Corrupt on a negative count; truncated when the records cannot fit in the
    bytes left (each takes at least 16). Bytes after the last record are
    ignored.
    """
    cur = _Cursor(*_load(source, name))
    N = cur.record_count("N", 0, "records", 16)
    table = []
    for i in range(N):
        what = "record %d" % i
        a = cur.int32("valueA of " + what)
        b = cur.int32("valueB of " + what)
        c = cur.int32("valueC of " + what)
        pts = cur.points(cur.int32("nPts of " + what), "the points of " + what)
        table.append(RegionSummaryRecord(a, b, c, pts))
    return table


def read_segmentation(labelsDir, regionsDir, imageName: str) -> Segmentation:
    """Reads one image's segmentation exactly as the builder takes it.

    Label files ``<labelsDir>/<imageName>/<imageName>_<t>.label`` are read for
    t = 5, 10, ... until one reports a single region (read and checked, not
    kept) or ``maxLevels`` are read; the levels before it are the used levels.
    Then ``<regionsDir>/<imageName>.region`` and, for the used levels,
    ``<imageName>.corr``.

    Besides each reader's checks, corrupt (as the builder) when a label file's
    size differs from the first level's, the region table is empty, or a
    correspondence entry is no region-table position.
    """
    levels: List[LabelMap] = []
    first = None
    for i in range(maxLevels):
        path = os.path.join(os.fspath(labelsDir), imageName,
                            "%s_%d.label" % (imageName, (i + 1) * levelStep))
        level = read_label_file(path)
        if first is None:
            first = level
        elif (level.width, level.height) != (first.width, first.height):
            raise CorruptFileError(path, "size %d x %d differs from the first level's %d x %d"
                                   % (level.width, level.height, first.width, first.height))
        if level.nRegions == 1:
            break
        levels.append(level)
    regionPath = os.path.join(os.fspath(regionsDir), imageName + ".region")
    regions = read_region_file(regionPath)
    if not regions:
        raise CorruptFileError(regionPath, "no region record")
    corrPath = os.path.join(os.fspath(regionsDir), imageName + ".corr")
    corr = read_corr_file(corrPath, [m.nRegions for m in levels])
    for level, row in enumerate(corr.rows):
        bad = np.flatnonzero((row < 0) | (row >= len(regions)))
        if bad.size:
            k = int(bad[0])
            raise CorruptFileError(corrPath, "entry %d of label %d of level %d names no record "
                                   "of the %d" % (row[k], k + 1, level, len(regions)))
    return Segmentation(levels, regions, corr)


# ---- hierarchy outputs ----------------------------------------------------------

def read_edge_file(source, name: Optional[str] = None) -> List[EdgeRecord]:
    """Reads an ``.edge`` file: N, then per node ``id``, two region
    identifiers, ``nPts`` and ``nPts`` points.

    Returns the N records; record i is node i. Corrupt when N is below 1 (the
    root is always there), a count is negative, the ids are not exactly
    0..N-1 in order, the root (id 0) has points, or bytes follow the last
    record; truncated when a record runs past the end (each takes at least 16).
    """
    cur = _Cursor(*_load(source, name))
    N = cur.record_count("N", 1, "node records", 16, shown="node count")
    nodes = []
    for i in range(N):
        what = "node record %d" % i
        nodeId = cur.int32("the id of " + what)
        if nodeId != i:
            raise cur.corrupt("%s has id %d" % (what, nodeId))
        ids = (cur.int32("the first regionId of " + what),
               cur.int32("the second regionId of " + what))
        pts = cur.points(cur.int32("nPts of " + what), "the points of " + what)
        if i == 0 and len(pts):
            raise cur.corrupt("the root has %d points" % len(pts))
        nodes.append(EdgeRecord(nodeId, ids, pts))
    cur.at_end("the last node record")
    return nodes


def read_nodamat_file(source, name: Optional[str] = None) -> Hierarchy:
    """Reads a ``.nodamat`` file: N, then the ``N x N`` parent-to-child byte
    matrix, row-major.

    Returns a :class:`Hierarchy` with the matrix, the parent array, the child
    lists and every node's depth. Corrupt when N is below 1, a byte is neither
    0 nor 1, the root has a parent, a node other than the root has no parent
    or more than one, some node is not reached from the root (a cycle), or
    bytes follow the matrix; truncated when the matrix runs past the end.
    """
    cur = _Cursor(*_load(source, name))
    N = cur.int32("N")
    if N < 1:
        raise cur.corrupt("node count %d" % N)
    matrix = cur.bytes_(N * N, "the %d x %d matrix" % (N, N)).reshape(N, N)
    cur.at_end("the matrix")
    bad = np.argwhere(matrix > 1)
    if bad.size:
        p, c = (int(v) for v in bad[0])
        raise cur.corrupt("byte %d at (parent %d, child %d)" % (matrix[p, c], p, c))
    nParents = matrix.sum(axis=0, dtype=np.int64)
    if nParents[0]:
        raise cur.corrupt("the root has a parent")
    orphans = np.flatnonzero(nParents[1:] != 1) + 1
    if orphans.size:
        c = int(orphans[0])
        raise cur.corrupt("node %d has %d parents" % (c, nParents[c]))
    parent = matrix.argmax(axis=0).astype(np.int32)
    parent[0] = -1
    children = [np.flatnonzero(row).astype(np.int32) for row in matrix]
    depth = np.full(N, -1, dtype=np.int32)
    depth[0] = 0
    # Breadth first from the root; a node is entered once, so even a matrix
    # that slipped past the checks above cannot keep the walk going.
    frontier = [0]
    while frontier:
        following = []
        for p in frontier:
            kids = children[p][depth[children[p]] < 0]
            depth[kids] = depth[p] + 1
            following.extend(kids.tolist())
        frontier = following
    unreached = np.flatnonzero(depth < 0)
    if unreached.size:
        raise cur.corrupt("node %d is not reached from the root" % unreached[0])
    return Hierarchy(N, matrix, parent, children, depth)


def read_hierarchy(hierarchyDir, imageName: str) -> HierarchyFiles:
    """Reads ``<hierarchyDir>/<imageName>.edge`` and ``.nodamat`` and checks
    that they describe the same N nodes (corrupt otherwise, naming the
    ``.nodamat`` file)."""
    base = os.path.join(os.fspath(hierarchyDir), imageName)
    edges = read_edge_file(base + ".edge")
    tree = read_nodamat_file(base + ".nodamat")
    if tree.N != len(edges):
        raise CorruptFileError(base + ".nodamat", "%d nodes, the .edge file has %d"
                               % (tree.N, len(edges)))
    return HierarchyFiles(edges, tree)

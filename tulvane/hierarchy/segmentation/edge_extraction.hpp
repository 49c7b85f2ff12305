// Edge extraction: the boundary edges of one segmentation level.
//
// An edge is a run of consecutive contour points of one region that touch an
// adjacent region. For every adjacent pair (i, j), i < j, in increasing i and
// then j, the contour of region i is walked (the contour of region j when
// region i's touches j nowhere) and cut into runs where the contact breaks or
// a pixel is already in an edge; when the pair's first and last run meet at
// the contour's starting point they are joined into one edge. Every pixel
// goes into at most one edge of the level.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/segmentation/point.hpp"
#include "formats/segmentation/segmentation.hpp"

namespace tulvane {

// The most edges one level may have.
constexpr int32_t maxNEdges = 100000;

// The edges of one level. Entry e of `edges`, `edgeLens` and `edgeRegions`
// describe edge e; the edges of one region pair are consecutive, and the
// pairs follow each other in increasing i and, for one i, increasing j.
struct LevelEdges {
  std::vector<std::vector<Point>> edges;  // per edge its points, in walk order
  std::vector<int32_t> edgeLens;          // per edge its point count, at least 1
  int32_t numEdges = 0;
  std::vector<std::array<int32_t, 2>> edgeRegions;  // per edge the labels (i, j), i < j
};

enum class ExtractStatus {
  ok,
  tooManyEdges,  // a run would have become edge number maxEdges + 1
};

// ---- process ----------------------------------------------------------------

// Fills `level` with the edges of the map `labels` (0-based labels
// 0..nRegions-1, width * height entries). Runs are counted as they begin,
// before a pair's first and last run can be joined: when one would become edge
// number `maxEdges` + 1 the extraction stops with `tooManyEdges` (`level` then
// holds no meaningful data). On `ok` all three tables hold exactly `numEdges`
// entries. The label index, contours, adjacent pairs, visited mask and merge
// buffer are working data of the call; its time and memory follow the map's
// pixels and the contours' lengths, whatever `nRegions` announces (labels no
// pixel carries cost nothing). The index, the contours and their contacts
// are made on up to `threads` threads, the walk along the pairs on this one:
// the edges are the same for every count.
ExtractStatus extractEdges(const LabelMap& labels, int32_t nRegions, int32_t width, int32_t height,
                           LevelEdges& level, int32_t maxEdges = maxNEdges, int32_t threads = 1);

// The same edges from every region's contour traced on the whole image and
// the n x n adjacency matrix: the plain version, kept as the reference of the
// one above (its cost grows with nRegions squared).
ExtractStatus extractEdgesReference(const LabelMap& labels, int32_t nRegions, int32_t width,
                                    int32_t height, LevelEdges& level,
                                    int32_t maxEdges = maxNEdges);

}  // namespace tulvane

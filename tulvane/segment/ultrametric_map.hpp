// Ultrametric contour maps: a hierarchy given as the contours of its regions,
// each with the height at which it vanishes, in the benchmark's "ucm2" layout.
//
// Layout. A width x height image has a (2 height + 1) x (2 width + 1) matrix,
// row-major: pixel (x, y) sits at row 2y + 1, column 2x + 1; the entry between
// two 4-neighbouring pixels (row 2y + 1, column 2x + 2 for (x, y) and (x + 1, y);
// row 2y + 2, column 2x + 1 for (x, y) and (x, y + 1)) is the height of the
// contour between them; the entries at even row and even column are the
// contours' corners. Values on the 0..1 scale.
//
// Reading (the benchmark's rule): the regions of level t are the 8-connected
// components of the entries <= t, read at the pixel positions. Level i of N
// has t = (i + 1) / N; levels are made up to and including the first with a
// single region, N at most maxLevels. A map is refused as not ultrametric at
// the first level where a pixel entry exceeds t (the pixel lies in no region),
// or an entry between two pixels or an inner corner exceeds t while the pixels
// around it lie in one region (a contour inside a region, which no level of a
// hierarchy can have). The image border's own entries are not looked at.
//
// Writing: an entry between two pixels holds the merge height of their
// regions (0 inside a region), a corner the largest of the entries between
// pixels that meet at it, pixel entries and the border's other entries 0.
// Heights h on the map scale 0..255 are written as h / 255, nudged where
// needed into (k / 51, (k + 1) / 51] for the k = floor(h / 5) with which the
// merge first counts at threshold 5 (k + 1), so that reading the map with the
// default 51 levels gives back the levels of the tree (the nudge is below
// 1e-15; a merge that never happens is written as just above 1).
//
// Single resolution (a 16-bit or 8-bit grey picture of the image's size, on
// 0..65535 or 0..255 for 0..1): pixel (x, y) holds the corner below and right
// of it, row 2y + 2, column 2x + 2 (where the benchmark scores a ucm2's
// boundaries). Read back, an entry between two pixels takes the smaller of
// the corners at its two ends (only the one inside the image on the top row
// and the left column), the other corners and pixels as written above.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/benchmark/contour_matrix.hpp"
#include "tulvane/segment/merge_tree.hpp"

namespace tulvane {

// A hierarchy read from a contour map: the finest level as leaves, the
// coarser levels as the merges of the tree, heights on the 0..255 map scale
// (a region first formed at level i has height 255 i / N), and the thresholds
// that cut the tree into the map's levels again.
struct ContourHierarchy {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> leaves;  // per pixel, its leaf (raster order of first pixel)
  MergeTree tree;
  std::vector<double> thresholds;  // per level, on the 0..255 map scale
};

enum class ContourStatus {
  ok,
  badSize,         // rows or columns not odd, below 3, or more than 2^31 - 1 pixels
  notUltrametric,  // see above; `level` names the first offending level
};

// --- process -----------------------------------------------------------------

// The hierarchy of `ucm2` at N = `nLevels` levels (1..maxLevels). On
// notUltrametric, `level` is the offending level (0-based).
ContourStatus readContourHierarchy(const ContourMatrix& ucm2, int32_t nLevels,
                                   ContourHierarchy& hierarchy, int32_t& level);

// The contour map of `tree` over `leaves` (width * height leaf numbers).
ContourMatrix contourMatrixOf(const MergeTree& tree, const std::vector<int32_t>& leaves,
                              int32_t width, int32_t height);

// The single-resolution picture of a matrix: entry (2y + 2, 2x + 2) for pixel
// (x, y), scaled so that `top` is 65535 (values above it are 65535; all 0 when
// top is not positive), rounded to nearest.
std::vector<uint16_t> contourPicture(const ContourMatrix& ucm2, double top);

// The value written for a merge height: see above.
double contourValueOfHeight(double height);

}  // namespace tulvane

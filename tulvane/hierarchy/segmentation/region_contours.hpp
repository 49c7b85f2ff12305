// Pixel-neighbourhood primitives on one segmentation level's `LabelMap`:
// region contours, contact and adjacency tests, per-label pixel lists.
//
// Neighbours are the 8-neighbourhood: the pixels whose x and y each differ by
// at most 1, the pixel itself excluded. A neighbour outside the map (x < 0,
// x >= width, y < 0, y >= height) does not exist and is never read. Pixel
// (x, y) of a map is its entry y * width + x; the map holds width * height
// entries. Every result is a new value owned by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/segmentation/point.hpp"
#include "formats/segmentation/segmentation.hpp"

namespace tulvane {

// ---- create -----------------------------------------------------------------

// A rectangle of pixels, corners included: x0 <= x <= x1, y0 <= y <= y1.
struct PixelBox {
  int32_t x0, y0, x1, y1;
};

// A compact index of one level's regions: the labels 0..n-1 that some pixel
// carries, each with its bounding box, and per pixel its region. Labels no
// pixel carries, and labels outside 0..n-1, take no room, so its size is
// bounded by the map whatever n is announced.
struct LabelIndex {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> labels;    // the labels present, increasing; region k carries labels[k]
  std::vector<PixelBox> boxes;    // per region k its bounding box
  std::vector<int32_t> regionAt;  // per pixel its region k, or -1 (a label outside 0..n-1)
};

// The index of the map `labels` for the regions 0..n-1. On one thread, two
// passes over the map (the labels present and their boxes from the runs of
// each row, then each pixel's region) while the labels present stay below a
// quarter of the pixel count; otherwise those of `indexLabelsInPasses`. The
// same index either way.
LabelIndex indexLabels(const LabelMap& labels, int32_t n, int32_t width, int32_t height,
                       int32_t threads = 1);

// The same index in four passes over the map and one over a table up to the
// greatest label present, whatever n is; when that label reaches twice the
// pixel count (no label file has such labels) a sort of the labels instead.
// The passes over the map run on up to `threads` threads (bands of rows),
// with the same index for every count. Kept as the reference of the one above.
LabelIndex indexLabelsInPasses(const LabelMap& labels, int32_t n, int32_t width, int32_t height,
                               int32_t threads = 1);

// The outer contour of the region carrying `label`: the region's border
// pixels in the order OpenCV's external contour tracer follows them (every
// point kept; pixels on the image border are traced too). When the region has
// several components only the first contour the tracer returns is used; a
// label no pixel carries gives no points. `nPts` receives the point count.
// The tracer runs on a mask of the region's bounding box widened by one pixel
// on every side that is not the image border (filled from `regionAt`), and
// the points are moved back to image coordinates: the same contour as on the whole image, at the
// cost of the box (for a region of far-apart components, a box much larger than the region).
std::vector<Point> regionContour(const LabelIndex& index, int32_t label, int32_t& nPts);

// The same contour traced on a mask of the whole image: the plain version,
// kept as the reference of the one above.
std::vector<Point> regionContourReference(const LabelMap& labels, int32_t label, int32_t width,
                                          int32_t height, int32_t& nPts);

// Region pairs (i, j).
using RegionPair = std::array<int32_t, 2>;

// Where each contour touches other regions: for region k of an index, the
// pairs (r, s) of a region r and a position s along region k's contour whose
// point has a neighbour in region r (r != k), sorted by r and then s, in
// `contacts[first[k] .. first[k+1])`.
struct ContourContacts {
  std::vector<int32_t> first;
  std::vector<std::array<int32_t, 2>> contacts;
};

// The contacts of the contours of the indexed regions (`contours[k]` is the
// contour of region k, label `index.labels[k]`): each contour's neighbour
// regions collected once; size and cost follow the contours' lengths.
// The contours are looked at on up to `threads` threads, with the same
// result for every count.
ContourContacts contourContacts(const LabelIndex& index,
                                const std::vector<std::vector<Point>>& contours,
                                int32_t threads = 1);

// The same contacts, each region's list sorted as a whole, on one thread:
// the plain version, kept as the reference of the one above.
ContourContacts contourContactsReference(const LabelIndex& index,
                                         const std::vector<std::vector<Point>>& contours);

// The contours of every indexed region (`regionContour` of each label
// present, in index order), traced on up to `threads` threads.
std::vector<std::vector<Point>> indexedContours(const LabelIndex& index, int32_t threads = 1);

// The adjacent pairs (i, j) of regions of the index, i < j, in increasing i
// and, for one i, increasing j: those where region i's contour touches region
// j or region j's contour touches region i.
std::vector<RegionPair> adjacentRegions(const ContourContacts& contacts);

// The same pairs as labels: the pairs where a point of region i's contour has
// a neighbour of label j or a point of region j's contour has a neighbour of
// label i, in increasing i and then j.
std::vector<RegionPair> regionAdjacency(const LabelIndex& index,
                                        const std::vector<std::vector<Point>>& contours);

// The n x n adjacency matrix of the regions 0..n-1, row-major: entry i*n + j
// is 1 when a point of region i's contour has a neighbour of label j or a
// point of region j's contour has a neighbour of label i, else 0. Symmetric,
// zero diagonal. `contours[i]` holds `nPts[i]` points of region i. The plain
// version, kept as the reference of the one above: n * n entries, every pair
// tested.
std::vector<int32_t> regionAdjacencyReference(const std::vector<std::vector<Point>>& contours,
                                              const std::vector<int32_t>& nPts,
                                              const LabelMap& labels, int32_t n, int32_t width,
                                              int32_t height);

// One point list per label 0..n-1, ordered column by column (by x, then by y
// within a column). `counts` is set to n entries, each list's length. Labels
// outside 0..n-1 are left out.
std::vector<std::vector<Point>> groupPixelsByLabel(const LabelMap& labels, int32_t n,
                                                   std::vector<int32_t>& counts, int32_t width,
                                                   int32_t height);

// ---- query ------------------------------------------------------------------

// 1 when a neighbour of (x, y) carries `label`, else 0; (x, y) itself is not
// looked at. Neighbours are tried in the order (x+1, y), (x+1, y+1),
// (x+1, y-1), (x-1, y), (x-1, y+1), (x-1, y-1), (x, y-1), (x, y+1).
int32_t touchesRegion(int32_t x, int32_t y, int32_t label, const LabelMap& labels, int32_t width,
                      int32_t height);

// 1 when (x2, y2) is one of the eight neighbours of (x1, y1), else 0 (the
// same point gives 0).
int32_t pointsAdjacent(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// 1 when a neighbour's value is strictly greater than the value at (x, y),
// compared as signed integers; 0 at a maximum or on a plateau.
int32_t isNotLocalMax(int32_t x, int32_t y, const std::vector<int32_t>& values, int32_t width,
                      int32_t height);

}  // namespace tulvane

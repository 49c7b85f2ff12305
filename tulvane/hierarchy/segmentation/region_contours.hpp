// Pixel-neighbourhood primitives on one segmentation level's `LabelMap`:
// region contours, contact and adjacency tests, per-label pixel lists.
//
// Neighbours are the 8-neighbourhood: the pixels whose x and y each differ by
// at most 1, the pixel itself excluded. A neighbour outside the map (x < 0,
// x >= width, y < 0, y >= height) does not exist and is never read. Pixel
// (x, y) of a map is its entry y * width + x; the map holds width * height
// entries. Every result is a new value owned by the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "tulvane/hierarchy/segmentation/point.hpp"
#include "tulvane/hierarchy/segmentation/segmentation.hpp"

// ---- create -----------------------------------------------------------------

// The outer contour of the region carrying `label`: the region's border
// pixels in the order OpenCV's external contour tracer follows them (every
// point kept; pixels on the image border are traced too). When the region has
// several components only the first contour the tracer returns is used; a
// label no pixel carries gives no points. `nPts` receives the point count.
std::vector<Point> regionContour(const LabelMap& labels, int32_t label, int32_t width,
                                 int32_t height, int32_t& nPts);

// The n x n adjacency matrix of the regions 0..n-1, row-major: entry i*n + j
// is 1 when a point of region i's contour has a neighbour of label j or a
// point of region j's contour has a neighbour of label i, else 0. Symmetric,
// zero diagonal. `contours[i]` holds `nPts[i]` points of region i.
std::vector<int32_t> regionAdjacency(const std::vector<std::vector<Point>>& contours,
                                     const std::vector<int32_t>& nPts, const LabelMap& labels,
                                     int32_t n, int32_t width, int32_t height);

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

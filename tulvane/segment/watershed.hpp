// The finest partition of a boundary map: a watershed flooded from the map's
// regional minima.
//
// A regional minimum is a plateau (an 8-connected set of pixels of one value)
// with no lower 8-neighbour; each is one basin, however large. Basins grow by
// flooding in increasing map value, first in first out within a value, so a
// plateau that is not a minimum is shared between the basins reaching it
// from below by their distance along it. Every pixel joins the basin that
// reached it first: there are no watershed lines, and every pixel is labelled.
// The neighbourhood is the 8-neighbourhood throughout (as the hierarchy
// builder uses); neighbours outside the image do not exist. Neighbours are
// visited in a fixed order, so the partition depends on the map alone.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tulvane {

// The basins of `map` (8-bit, one channel, at least 1 x 1 and at most 2^31 - 1
// pixels, as a label file holds): `labels` receives
// map.rows * map.cols basin numbers 0..n-1, row-major with x fastest, numbered
// in raster order of each basin's first pixel. Returns n (at least 1).
int32_t watershedBasins(const cv::Mat& map, std::vector<int32_t>& labels);

}  // namespace tulvane

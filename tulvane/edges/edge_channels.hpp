// The feature channels of the learned boundary detector.
//
// A photograph (8-bit BGR) is padded by `edgePatchRadius` pixels on every side
// by reflection (the edge pixel repeated: ...c b a | a b c...), and by one
// more column or row on the right or bottom when its width or height is odd,
// so that the padded size is even. The channels are computed on the padded
// picture at half resolution (one cell per 2 x 2 pixels):
//
//   0..2    colour: CIE L*, u*, v* (D65 white), each scaled to about [0, 1]
//   3       gradient magnitude at full resolution, normalised by its local
//           mean (triangle filter of radius 4): m / (mean + 0.01)
//   4..7    that magnitude split into 4 orientation bins (0, 45, 90, 135
//           degrees, linear between the two nearest), summed over the cell
//   8       gradient magnitude of the half-resolution picture, normalised alike
//   9..12   its 4 orientation bins
//
// Two smoothed copies are kept, quantised to 8 bits: `reg` (triangle filter
// of radius 1), read cell by cell, and `sim` (radius 4), whose differences
// between the points of a coarse grid measure the patch's self-similarity.
// Every step is plain loops in a fixed order: the same photograph gives the
// same channels on every machine and run.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tulvane {

// Half the side of the square of pixels a prediction looks at (32 x 32).
constexpr int edgePatchRadius = 16;
constexpr int edgeChannelCount = 13;

struct EdgeChannels {
  int width = 0;   // cells per row: (padded width) / 2
  int height = 0;  // rows of cells
  // Channel-major planes: value of channel c at cell (x, y) is
  // plane[c * width * height + y * width + x].
  std::vector<uint8_t> reg;
  std::vector<uint8_t> sim;
};

// ---- create -----------------------------------------------------------------------

// The channels of `photo` (CV_8UC3, BGR, at least 1 x 1). Throws
// std::invalid_argument for another type or an empty image.
EdgeChannels computeEdgeChannels(const cv::Mat& photo);

// ---- helpers, exposed for the tests -----------------------------------------------

// Index of coordinate i (any integer) in [0, n) by reflection with the edge
// repeated, as the padding uses; n >= 1.
int reflectIndex(int i, int n);

// `plane` (width x height, row-major) filtered in place by the separable
// triangle kernel [1 2 .. r+1 .. 2 1] / (r+1)^2 in each direction, borders
// by reflectIndex. r = 0 leaves the plane as it is.
void triangleFilter(std::vector<float>& plane, int width, int height, int r);

}  // namespace tulvane

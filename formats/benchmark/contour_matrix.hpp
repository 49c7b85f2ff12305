// A contour map at double resolution, the benchmark's ucm2 layout: for an
// image of W x H pixels a (2H + 1) x (2W + 1) matrix whose entry (2y + 1,
// 2x + 1) is pixel (x, y), whose entries between two pixels are the contour
// between them and whose remaining entries are the corners where contours
// meet (ultrametric_map.hpp has the rules a hierarchy's map follows).
#pragma once

#include <cstdint>
#include <vector>

namespace tulvane {

// The double-resolution matrix, row-major.
struct ContourMatrix {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<double> values;
};

// The double-resolution matrix of a single-resolution picture (`values` on
// 0..1, width * height, row-major): pixel (x, y) of the picture is the corner
// (2y + 2, 2x + 2); a contour entry between two corners takes the smaller of
// them (a contour at the top row or left column the one corner it has), and
// the corners of the top row and left column the entry beside them. Pixels
// and the outer border are 0.
ContourMatrix contourMatrixOfPicture(const std::vector<double>& values, int32_t width,
                                     int32_t height);

}  // namespace tulvane

/*
 * Spreads a single-resolution picture over the double-resolution grid in three passes: the
 * corners, then the edges between neighbouring pixels, then the top row and left column, which
 * copy edges the second pass has already written.
 */
#include "formats/benchmark/contour_matrix.hpp"

#include <algorithm>

namespace tulvane {

ContourMatrix contourMatrixOfPicture(const std::vector<double>& values, int32_t width,
                                     int32_t height) {
  ContourMatrix m;
  m.rows = 2 * height + 1;
  m.cols = 2 * width + 1;
  m.values.assign(size_t(m.rows) * size_t(m.cols), 0.0);
  const auto at = [&](int32_t r, int32_t c) -> double& {
    return m.values[size_t(r) * size_t(m.cols) + size_t(c)];
  };
  const auto pic = [&](int32_t x, int32_t y) {
    return values[size_t(y) * size_t(width) + size_t(x)];
  };
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) at(2 * y + 2, 2 * x + 2) = pic(x, y);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The last column is skipped, as no pixel lies to its right. For pixel (1, 2) the entry is
      // (5, 4), the smaller of corners (4, 4) and (6, 4).
      if (x + 1 < width)
        at(2 * y + 1, 2 * x + 2) = y > 0 ? std::min(pic(x, y - 1), pic(x, y)) : pic(x, y);
      if (y + 1 < height)
        at(2 * y + 2, 2 * x + 1) = x > 0 ? std::min(pic(x - 1, y), pic(x, y)) : pic(x, y);
    }
  // The top row's and left column's corners: the largest entry meeting there.
  for (int32_t x = 0; x + 1 < width; ++x) at(0, 2 * x + 2) = at(1, 2 * x + 2);
  for (int32_t y = 0; y + 1 < height; ++y) at(2 * y + 2, 0) = at(2 * y + 2, 1);
  return m;
}

}  // namespace tulvane

#include "tulvane/segment/region_cues.hpp"

#include <algorithm>
#include <cstdlib>

#include "tulvane/segment/lab_colour.hpp"

namespace tulvane {

namespace {

int chromaBin(int v) { return std::clamp((v - 128 + 48) / 6, 0, chromaBins - 1); }

// Flat, then four orientations per magnitude range (|gx| + |gy| of Sobel).
int textureBin(int gx, int gy) {
  const int magnitude = std::abs(gx) + std::abs(gy);
  if (magnitude < 24) return 0;
  const int range = magnitude < 96 ? 0 : magnitude < 288 ? 1 : 2;
  // Orientation of the gradient in four sectors, from integer comparisons:
  // |gy| < 0.414 |gx| horizontal, > 2.414 |gx| vertical, else a diagonal.
  const int ax = std::abs(gx), ay = std::abs(gy);
  int orientation;
  if (ay * 1000 < ax * 414)
    orientation = 0;
  else if (ay * 1000 > ax * 2414)
    orientation = 2;
  else
    orientation = (gx > 0) == (gy > 0) ? 1 : 3;
  return 1 + range * 4 + orientation;
}

}  // namespace

RegionCues basinCues(const cv::Mat& photo, const std::vector<int32_t>& basins, int32_t nBasins) {
  CV_Assert(photo.type() == CV_8UC3 && size_t(photo.rows) * photo.cols == basins.size());
  const int32_t width = photo.cols, height = photo.rows;
  // OpenCV's 8-bit Lab, bit for bit, on this thread and without its one-time
  // table build.
  cv::Mat lab;
  bgrToLab(photo, lab);
  std::vector<int32_t> lightness(size_t(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      lightness[size_t(y) * width + x] = lab.at<cv::Vec3b>(y, x)[0];
  // 3 x 3 Sobel of L with the border replicated.
  const auto at = [&](int32_t x, int32_t y) {
    return lightness[size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
  };

  RegionCues cues;
  cues.nBasins = nBasins;
  cues.area.assign(nBasins, 0);
  cues.histograms.assign(size_t(nBasins) * cueBins, 0);
  cues.labSums.assign(size_t(nBasins) * 3, 0);
  for (int32_t y = 0; y < height; ++y) {
    const cv::Vec3b* row = lab.ptr<cv::Vec3b>(y);
    for (int32_t x = 0; x < width; ++x) {
      const int gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                     2 * at(x - 1, y) - at(x - 1, y + 1);
      const int gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                     2 * at(x, y - 1) - at(x + 1, y - 1);
      const int32_t basin = basins[size_t(y) * width + x];
      int32_t* h = &cues.histograms[size_t(basin) * cueBins];
      cues.area[basin] += 1;
      for (int c = 0; c < 3; ++c) cues.labSums[size_t(basin) * 3 + c] += row[x][c];
      h[row[x][0] / 16] += 1;
      h[lightnessBins + chromaBin(row[x][1])] += 1;
      h[lightnessBins + chromaBins + chromaBin(row[x][2])] += 1;
      h[lightnessBins + 2 * chromaBins + textureBin(gx, gy)] += 1;
    }
  }
  return cues;
}

}  // namespace tulvane

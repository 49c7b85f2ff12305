#include "tulvane/segment/region_cues.hpp"

#include <algorithm>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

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
  cv::Mat lab, gx, gy;
  cv::cvtColor(photo, lab, cv::COLOR_BGR2Lab);
  cv::Mat lightness;
  cv::extractChannel(lab, lightness, 0);
  cv::Sobel(lightness, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(lightness, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);

  RegionCues cues;
  cues.nBasins = nBasins;
  cues.area.assign(nBasins, 0);
  cues.histograms.assign(size_t(nBasins) * cueBins, 0);
  cues.labSums.assign(size_t(nBasins) * 3, 0);
  const int32_t width = photo.cols;
  for (int32_t y = 0; y < photo.rows; ++y) {
    const cv::Vec3b* row = lab.ptr<cv::Vec3b>(y);
    const int16_t* rowX = gx.ptr<int16_t>(y);
    const int16_t* rowY = gy.ptr<int16_t>(y);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t basin = basins[size_t(y) * width + x];
      int32_t* h = &cues.histograms[size_t(basin) * cueBins];
      cues.area[basin] += 1;
      for (int c = 0; c < 3; ++c) cues.labSums[size_t(basin) * 3 + c] += row[x][c];
      h[row[x][0] / 16] += 1;
      h[lightnessBins + chromaBin(row[x][1])] += 1;
      h[lightnessBins + chromaBins + chromaBin(row[x][2])] += 1;
      h[lightnessBins + 2 * chromaBins + textureBin(rowX[x], rowY[x])] += 1;
    }
  }
  return cues;
}

// What the merge criterion knows of each basin of a photograph besides the
// boundary map: its area and three histograms of its pixels, kept as counts so
// that the cues of a union of regions are the sums of theirs.
//
// Colour: CIE Lab (OpenCV's 8-bit conversion: L, a, b on 0..255, a and b
// offset by 128), L in 16 bins of 16 levels, a and b in 16 bins of 6 levels
// centred on the neutral 128 (the outer bins take everything beyond).
// Texture: a small codebook of the local gradient of L (3 x 3 Sobel,
// replicated border): one bin for flat pixels and, for three magnitude
// ranges, four orientation bins (0, 45, 90, 135 degrees).
// Every pixel counts once in every histogram, so each histogram of a region
// sums to its area. The sums of L, a and b give the region's mean colour.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tulvane {

constexpr int lightnessBins = 16;
constexpr int chromaBins = 16;
constexpr int textureBins = 13;
// Histogram layout per region: L, a, b, texture.
constexpr int cueBins = lightnessBins + 2 * chromaBins + textureBins;

struct RegionCues {
  int32_t nBasins = 0;
  std::vector<int64_t> area;        // per basin, pixels
  std::vector<int32_t> histograms;  // nBasins x cueBins, basin-major
  std::vector<int64_t> labSums;     // nBasins x 3: L, a, b added up
};

// The cues of the basins `basins` (photo.rows * photo.cols basin numbers
// 0..nBasins-1, row-major) of `photo` (8-bit, three channels, BGR).
RegionCues basinCues(const cv::Mat& photo, const std::vector<int32_t>& basins, int32_t nBasins);

}  // namespace tulvane

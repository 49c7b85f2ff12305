// Boundary maps for the segmenter's tests: literal rows in image layout and
// random maps of awkward sizes.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace map_fixtures {

using Rows = std::vector<std::vector<int>>;

// An 8-bit one-channel map of the rows (rows[y][x]).
inline cv::Mat mapOf(const Rows& rows) {
  cv::Mat map(int(rows.size()), int(rows[0].size()), CV_8UC1);
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x) map.at<uint8_t>(y, x) = uint8_t(rows[y][x]);
  return map;
}

// The rows of a label vector of width `width`.
inline Rows rowsOf(const std::vector<int32_t>& labels, int width) {
  Rows rows(labels.size() / width);
  for (size_t p = 0; p < labels.size(); ++p) rows[p / width].push_back(labels[p]);
  return rows;
}

// A width x height map of values 0..maxValue from a fixed seed.
inline cv::Mat randomMap(int width, int height, int maxValue, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat map(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) map.at<uint8_t>(y, x) = uint8_t(rng.uniform(0, maxValue + 1));
  return map;
}

struct MapCase {
  int width, height, maxValue;
};

// Sizes from 1 x 1 up, odd, powers of two, single rows and columns; value
// ranges from a few (plateaus and ties everywhere) to the full 0..255.
inline std::vector<MapCase> mapCases() {
  std::vector<MapCase> cases;
  const int sizes[][2] = {{1, 1}, {1, 9},  {9, 1},   {2, 2}, {5, 5},
                          {8, 8}, {16, 9}, {17, 13}, {31, 4}};
  for (const auto& s : sizes)
    for (int maxValue : {1, 3, 8, 255}) cases.push_back({s[0], s[1], maxValue});
  return cases;
}

}  // namespace map_fixtures

// Image comparisons for tests: exact, never within a tolerance.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace test_support {

// Same size, same type and every element equal.
inline bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// A width x height 8-bit BGR image of uniform noise, the same for the same seed.
inline cv::Mat noiseImage(int width, int height, uint64_t seed) {
  cv::Mat image(height, width, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

}  // namespace test_support

// Image comparisons for tests: exact, never within a tolerance.
#pragma once

#include <opencv2/core.hpp>

namespace test_support {

// Same size, same type and every element equal.
inline bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

}  // namespace test_support

#include "tulvane/hierarchy/segmentation/region_contours.hpp"

#include <opencv2/imgproc.hpp>

namespace {

bool inside(int32_t x, int32_t y, int32_t width, int32_t height) {
  return x >= 0 && x < width && y >= 0 && y < height;
}

// Walks the contour in order and reports whether one of its points touches `other`.
bool contourTouches(const std::vector<Point>& contour, int32_t nPts, int32_t other,
                    const LabelMap& labels, int32_t width, int32_t height) {
  const size_t n = std::min(contour.size(), static_cast<size_t>(std::max(nPts, 0)));
  for (size_t k = 0; k < n; ++k)
    if (touchesRegion(contour[k].x, contour[k].y, other, labels, width, height)) return true;
  return false;
}

}  // namespace

std::vector<Point> regionContour(const LabelMap& labels, int32_t label, int32_t width,
                                 int32_t height, int32_t& nPts) {
  nPts = 0;
  std::vector<Point> contour;
  if (width < 1 || height < 1) return contour;
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  for (int32_t y = 0; y < height; ++y) {
    const int32_t* row = labels.data() + size_t(y) * size_t(width);
    uchar* out = mask.ptr<uchar>(y);
    for (int32_t x = 0; x < width; ++x)
      if (row[x] == label) out[x] = 255;
  }
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  if (contours.empty()) return contour;
  // Further components of the region are left to their neighbours' contours.
  const std::vector<cv::Point>& first = contours[0];
  contour.reserve(first.size());
  for (const cv::Point& p : first) contour.push_back(Point{p.x, p.y});
  nPts = static_cast<int32_t>(contour.size());
  return contour;
}

int32_t touchesRegion(int32_t x, int32_t y, int32_t label, const LabelMap& labels, int32_t width,
                      int32_t height) {
  static const int32_t dx[8] = {1, 1, 1, -1, -1, -1, 0, 0};
  static const int32_t dy[8] = {0, 1, -1, 0, 1, -1, -1, 1};
  for (int k = 0; k < 8; ++k) {
    const int32_t nx = x + dx[k];
    const int32_t ny = y + dy[k];
    if (inside(nx, ny, width, height) && labels[size_t(ny) * size_t(width) + size_t(nx)] == label)
      return 1;
  }
  return 0;
}

std::vector<int32_t> regionAdjacency(const std::vector<std::vector<Point>>& contours,
                                     const std::vector<int32_t>& nPts, const LabelMap& labels,
                                     int32_t n, int32_t width, int32_t height) {
  if (n < 1) return {};
  std::vector<int32_t> adjacency(size_t(n) * size_t(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      // Each contour holds an outer border only, so a region enclosed by
      // another is found from its own side.
      if (contourTouches(contours[size_t(i)], nPts[size_t(i)], j, labels, width, height) ||
          contourTouches(contours[size_t(j)], nPts[size_t(j)], i, labels, width, height)) {
        adjacency[size_t(i) * size_t(n) + size_t(j)] = 1;
        adjacency[size_t(j) * size_t(n) + size_t(i)] = 1;
      }
    }
  }
  return adjacency;
}

int32_t pointsAdjacent(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int64_t dx = int64_t(x2) - int64_t(x1);
  const int64_t dy = int64_t(y2) - int64_t(y1);
  if (dx == 0 && dy == 0) return 0;
  return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 ? 1 : 0;
}

std::vector<std::vector<Point>> groupPixelsByLabel(const LabelMap& labels, int32_t n,
                                                   std::vector<int32_t>& counts, int32_t width,
                                                   int32_t height) {
  counts.assign(size_t(std::max(n, 0)), 0);
  std::vector<std::vector<Point>> lists(counts.size());
  if (width < 1 || height < 1) return lists;
  const size_t pixels = size_t(width) * size_t(height);
  for (size_t k = 0; k < pixels; ++k)
    if (labels[k] >= 0 && labels[k] < n) ++counts[size_t(labels[k])];
  for (size_t l = 0; l < lists.size(); ++l) lists[l].reserve(size_t(counts[l]));
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t y = 0; y < height; ++y) {
      const int32_t l = labels[size_t(y) * size_t(width) + size_t(x)];
      if (l >= 0 && l < n) lists[size_t(l)].push_back(Point{x, y});
    }
  }
  return lists;
}

int32_t isNotLocalMax(int32_t x, int32_t y, const std::vector<int32_t>& values, int32_t width,
                      int32_t height) {
  if (!inside(x, y, width, height)) return 0;
  const int32_t centre = values[size_t(y) * size_t(width) + size_t(x)];
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const int32_t nx = x + dx;
      const int32_t ny = y + dy;
      if (inside(nx, ny, width, height) &&
          values[size_t(ny) * size_t(width) + size_t(nx)] > centre)
        return 1;
    }
  }
  return 0;
}

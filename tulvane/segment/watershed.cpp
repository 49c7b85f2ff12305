#include "tulvane/segment/watershed.hpp"

#include <array>

namespace tulvane {

namespace {

constexpr int32_t unlabelled = -1;

// Calls visit(q) for the index q of each 8-neighbour of (x, y) inside the
// image, in a fixed order.
template <typename Visit>
inline void forEachNeighbour(int32_t x, int32_t y, int32_t width, int32_t height, Visit visit) {
  const int64_t p = int64_t(y) * width + x;
  for (int dy = -1; dy <= 1; ++dy) {
    const int32_t ny = y + dy;
    if (ny < 0 || ny >= height) continue;
    for (int dx = -1; dx <= 1; ++dx) {
      const int32_t nx = x + dx;
      if ((dx == 0 && dy == 0) || nx < 0 || nx >= width) continue;
      visit(p + int64_t(dy) * width + dx);
    }
  }
}

// Renumbers labels 0..n-1 by raster order of their first pixel.
int32_t renumberByFirstPixel(std::vector<int32_t>& labels, int32_t count) {
  std::vector<int32_t> newLabel(count, unlabelled);
  int32_t next = 0;
  for (int32_t& label : labels) {
    if (newLabel[label] == unlabelled) newLabel[label] = next++;
    label = newLabel[label];
  }
  return next;
}

}  // namespace

int32_t watershedBasins(const cv::Mat& map, std::vector<int32_t>& labels) {
  CV_Assert(map.type() == CV_8UC1 && map.rows >= 1 && map.cols >= 1);
  const int32_t width = map.cols, height = map.rows;
  const size_t pixels = size_t(width) * height;
  std::vector<uint8_t> value(pixels);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = map.ptr<uint8_t>(y);
    std::copy(row, row + width, value.begin() + size_t(y) * width);
  }
  labels.assign(pixels, unlabelled);

  // Regional minima: walk each plateau once; it is a minimum when no pixel of
  // it has a lower neighbour. Plateaus that are not minima are unmarked again.
  std::vector<int32_t> plateau;  // pixel indices (also the walk's stack)
  std::vector<uint8_t> seen(pixels, 0);
  int32_t count = 0;
  for (size_t start = 0; start < pixels; ++start) {
    if (seen[start]) continue;
    const uint8_t v = value[start];
    plateau.clear();
    plateau.push_back(int32_t(start));
    seen[start] = 1;
    bool minimum = true;
    for (size_t k = 0; k < plateau.size(); ++k) {
      const int32_t p = plateau[k];
      forEachNeighbour(p % width, p / width, width, height, [&](int64_t q) {
        if (value[q] < v)
          minimum = false;
        else if (value[q] == v && !seen[q]) {
          seen[q] = 1;
          plateau.push_back(int32_t(q));
        }
      });
    }
    if (!minimum) continue;
    for (int32_t p : plateau) labels[p] = count;
    ++count;
  }

  // Flooding: one first-in-first-out queue per map value. A pixel takes the
  // label of the pixel that queued it; the level never goes down, since every
  // unlabelled pixel lies above the basin that reaches it.
  std::array<std::vector<int32_t>, 256> queue;
  std::array<size_t, 256> head{};
  const auto enqueueNeighbours = [&](int32_t p, int level) {
    forEachNeighbour(p % width, p / width, width, height, [&](int64_t q) {
      if (labels[q] != unlabelled) return;
      labels[q] = labels[p];
      const int at = value[q] > level ? value[q] : level;
      queue[at].push_back(int32_t(q));
    });
  };
  for (size_t p = 0; p < pixels; ++p)
    if (labels[p] != unlabelled) queue[value[p]].push_back(int32_t(p));
  for (int level = 0; level < 256; ++level) {
    std::vector<int32_t>& q = queue[level];
    while (head[level] < q.size()) enqueueNeighbours(q[head[level]++], level);
    std::vector<int32_t>().swap(q);
  }
  return renumberByFirstPixel(labels, count);
}

}  // namespace tulvane

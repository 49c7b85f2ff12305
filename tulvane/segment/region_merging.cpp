/*
 * Turns a labelled map into a list of basin boundaries in one raster scan, then passes that list
 * to the greedy merger. The list's order matters between the two steps, because a boundary's index
 * breaks ties in strength.
 */
#include "tulvane/segment/region_merging.hpp"

#include <algorithm>
#include <unordered_map>

#include "tulvane/segment/greedy_merging.hpp"

namespace tulvane {

namespace {

// The casts through uint32_t keep a negative `b` from sign-extending over `a`'s half.
uint64_t pairKey(int32_t a, int32_t b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }

}  // namespace

std::vector<BasinBoundary> basinAdjacency(const cv::Mat& map, const std::vector<int32_t>& labels) {
  CV_Assert(map.type() == CV_8UC1 && size_t(map.rows) * map.cols == labels.size());
  const int32_t width = map.cols, height = map.rows;
  std::vector<BasinBoundary> boundaries;
  std::unordered_map<uint64_t, int32_t> index;
  const auto addPair = [&](int32_t p, int32_t q, int value) {
    int32_t a = labels[p], b = labels[q];
    if (a == b) return;
    if (a > b) std::swap(a, b);
    // The index stored for a new pair is the slot the next line's push_back fills, so the two must
    // stay together.
    const auto found = index.emplace(pairKey(a, b), int32_t(boundaries.size()));
    if (found.second) boundaries.push_back({a, b, 0, 0});
    BasinBoundary& e = boundaries[found.first->second];
    e.sum += value;
    e.count += 1;
    // Cumulative and strict: 200 raises all three counts, 128 only the first two.
    e.strong[0] += value > 32;
    e.strong[1] += value > 64;
    e.strong[2] += value > 128;
  };
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = map.ptr<uint8_t>(y);
    const uint8_t* below = y + 1 < height ? map.ptr<uint8_t>(y + 1) : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t p = y * width + x;
      if (x + 1 < width) addPair(p, p + 1, std::max(row[x], row[x + 1]));
      if (below == nullptr) continue;
      // At x = 0, p + width - 1 would be the last pixel of the same row, not a neighbour.
      if (x > 0) addPair(p, p + width - 1, std::max(row[x], below[x - 1]));
      addPair(p, p + width, std::max(row[x], below[x]));
      if (x + 1 < width) addPair(p, p + width + 1, std::max(row[x], below[x + 1]));
    }
  }
  return boundaries;
}

std::vector<RegionMerge> mergeRegions(int32_t nBasins,
                                      const std::vector<BasinBoundary>& boundaries) {
  MeanBoundaryValue criterion;
  return mergeGreedily(nBasins, boundaries, criterion);
}

}  // namespace tulvane

#include "tulvane/segment/region_merging.hpp"

#include <algorithm>
#include <queue>
#include <unordered_map>

#include "common/union_find.hpp"
#include "tulvane/segment/region_graph.hpp"

namespace {

uint64_t pairKey(int32_t a, int32_t b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }

// A boundary between two current regions.
struct LiveBoundary {
  int32_t a;  // the two regions' union-find roots
  int32_t b;
  int64_t sum;
  int64_t count;
  int32_t rank;
  int32_t version;  // heap entries of older versions are stale
  bool alive;
};

double strengthOf(const LiveBoundary& e) { return double(e.sum) / double(e.count); }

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
    const auto found = index.emplace(pairKey(a, b), int32_t(boundaries.size()));
    if (found.second) boundaries.push_back({a, b, 0, 0});
    BasinBoundary& e = boundaries[found.first->second];
    e.sum += value;
    e.count += 1;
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
      if (x > 0) addPair(p, p + width - 1, std::max(row[x], below[x - 1]));
      addPair(p, p + width, std::max(row[x], below[x]));
      if (x + 1 < width) addPair(p, p + width + 1, std::max(row[x], below[x + 1]));
    }
  }
  return boundaries;
}

std::vector<RegionMerge> mergeRegions(int32_t nBasins,
                                      const std::vector<BasinBoundary>& boundaries) {
  UnionFind regions(nBasins);
  std::vector<int32_t> smallestBasin(nBasins);
  for (int32_t r = 0; r < nBasins; ++r) smallestBasin[r] = r;
  RegionNeighbours neighbours(nBasins);
  std::vector<LiveBoundary> live;
  live.reserve(boundaries.size());
  std::vector<HeapEntry> entries;
  entries.reserve(boundaries.size());
  for (const BasinBoundary& e : boundaries) {
    const int32_t id = int32_t(live.size());
    live.push_back({e.a, e.b, e.sum, e.count, id, 0, true});
    neighbours[e.a][e.b] = id;
    neighbours[e.b][e.a] = id;
    entries.push_back({strengthOf(live.back()), id, id, 0});
  }
  std::priority_queue<HeapEntry, std::vector<HeapEntry>, LowestOnTop> heap(LowestOnTop(),
                                                                           std::move(entries));

  std::vector<RegionMerge> merges;
  double height = 0;
  while (!heap.empty()) {
    const HeapEntry top = heap.top();
    heap.pop();
    LiveBoundary& e = live[top.boundary];
    if (!e.alive || e.version != top.version) continue;
    e.alive = false;
    int32_t keep = regions.find(e.a), gone = regions.find(e.b);
    if (neighbours[keep].size() < neighbours[gone].size()) std::swap(keep, gone);
    height = std::max(height, top.height);
    merges.push_back({std::min(smallestBasin[keep], smallestBasin[gone]),
                      std::max(smallestBasin[keep], smallestBasin[gone]), top.height, height});
    regions.attach(gone, keep);
    smallestBasin[keep] = std::min(smallestBasin[keep], smallestBasin[gone]);
    neighbours[keep].erase(gone);

    // Fold the smaller region's boundaries into the larger's.
    foldNeighbours(
        neighbours, keep, gone,
        [&](int32_t id) { (live[id].a == gone ? live[id].a : live[id].b) = keep; },
        [&](int32_t keptId, int32_t foldedId) {
          LiveBoundary& kept = live[keptId];
          const LiveBoundary& folded = live[foldedId];
          kept.sum += folded.sum;
          kept.count += folded.count;
          kept.rank = std::min(kept.rank, folded.rank);
          kept.version += 1;
          live[foldedId].alive = false;
          heap.push({strengthOf(kept), kept.rank, keptId, kept.version});
        });
  }
  return merges;
}

#include "tulvane/segment/cue_merging.hpp"

#include <algorithm>
#include <queue>
#include <unordered_map>

#include "common/union_find.hpp"
#include "tulvane/segment/region_graph.hpp"

namespace {

struct LiveBoundary {
  BasinBoundary tally;  // a and b: the two regions' union-find roots
  int32_t rank;
  int32_t version;  // heap entries of older versions are stale
  bool alive;
};

}  // namespace

std::vector<RegionMerge> mergeRegionsByCues(const std::vector<BasinBoundary>& boundaries,
                                            const RegionCues& cues, int64_t imageArea,
                                            MergeHeight height, MergeTrace* trace) {
  const int32_t nBasins = cues.nBasins;
  UnionFind regions(nBasins);
  std::vector<int32_t> smallestBasin(nBasins);
  for (int32_t r = 0; r < nBasins; ++r) smallestBasin[r] = r;
  std::vector<int64_t> area = cues.area;
  std::vector<int32_t> hist = cues.histograms;
  std::vector<int64_t> labSum = cues.labSums;
  RegionNeighbours neighbours(nBasins);
  std::vector<LiveBoundary> live;
  live.reserve(boundaries.size());
  const ImageContext image = imageContext(boundaries, nBasins, imageArea);
  double features[nMergeFeatures];
  const auto view = [&](int32_t r) {
    return RegionView{area[r], &hist[size_t(r) * cueBins], &labSum[size_t(r) * 3]};
  };
  const auto weigh = [&](const LiveBoundary& e) {
    mergeFeatures(e.tally, view(e.tally.a), view(e.tally.b), image, features);
    return height(features);
  };
  std::vector<HeapEntry> entries;
  entries.reserve(boundaries.size());
  for (const BasinBoundary& e : boundaries) {
    const int32_t id = int32_t(live.size());
    live.push_back({e, id, 0, true});
    neighbours[e.a][e.b] = id;
    neighbours[e.b][e.a] = id;
    entries.push_back({weigh(live.back()), id, id, 0});
    if (trace != nullptr)
      trace->initial.insert(trace->initial.end(), features, features + nMergeFeatures);
  }
  std::priority_queue<HeapEntry, std::vector<HeapEntry>, LowestOnTop> heap(LowestOnTop(),
                                                                           std::move(entries));

  std::vector<RegionMerge> merges;
  double level = 0;
  while (!heap.empty()) {
    const HeapEntry top = heap.top();
    heap.pop();
    LiveBoundary& e = live[top.boundary];
    if (!e.alive || e.version != top.version) continue;
    e.alive = false;
    if (trace != nullptr) {
      weigh(e);
      trace->merged.insert(trace->merged.end(), features, features + nMergeFeatures);
    }
    int32_t keep = regions.find(e.tally.a), gone = regions.find(e.tally.b);
    if (neighbours[keep].size() < neighbours[gone].size()) std::swap(keep, gone);
    level = std::max(level, top.height);
    merges.push_back({std::min(smallestBasin[keep], smallestBasin[gone]),
                      std::max(smallestBasin[keep], smallestBasin[gone]), top.height, level});
    regions.attach(gone, keep);
    smallestBasin[keep] = std::min(smallestBasin[keep], smallestBasin[gone]);
    area[keep] += area[gone];
    for (int k = 0; k < cueBins; ++k)
      hist[size_t(keep) * cueBins + k] += hist[size_t(gone) * cueBins + k];
    for (int c = 0; c < 3; ++c) labSum[size_t(keep) * 3 + c] += labSum[size_t(gone) * 3 + c];
    neighbours[keep].erase(gone);

    // Fold the smaller region's boundaries into the larger's.
    foldNeighbours(
        neighbours, keep, gone,
        [&](int32_t id) {
          BasinBoundary& t = live[id].tally;
          (t.a == gone ? t.a : t.b) = keep;
        },
        [&](int32_t keptId, int32_t foldedId) {
          LiveBoundary& kept = live[keptId];
          const LiveBoundary& folded = live[foldedId];
          kept.tally.sum += folded.tally.sum;
          kept.tally.count += folded.tally.count;
          for (int k = 0; k < 3; ++k) kept.tally.strong[k] += folded.tally.strong[k];
          kept.rank = std::min(kept.rank, folded.rank);
          live[foldedId].alive = false;
        });
    // The merged region's cues changed: weigh all its boundaries again, in
    // rank order so that the heap's contents do not depend on the map's order.
    std::vector<int32_t> ids;
    ids.reserve(neighbours[keep].size());
    for (const auto& entry : neighbours[keep]) ids.push_back(entry.second);
    std::sort(ids.begin(), ids.end());
    for (const int32_t id : ids) {
      LiveBoundary& b = live[id];
      b.version += 1;
      heap.push({weigh(b), b.rank, id, b.version});
    }
  }
  return merges;
}

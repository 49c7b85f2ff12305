/*
 * Seeds a heap with one weighed entry per basin boundary, then pops the lowest until the heap runs
 * dry, each live pop joining two regions. A boundary keeps its slot in `live` for the whole run;
 * the neighbour maps refer to that slot from both sides, and heap entries name it with the version
 * they were weighed at. A new height is pushed as a new entry, so the version must go up before
 * the push. The criterion hears of a merge before the tallies change and again once the roots are
 * joined, before it is asked for new heights.
 */
#include "tulvane/segment/greedy_merging.hpp"

#include <algorithm>
#include <queue>

#include "common/union_find.hpp"
#include "tulvane/segment/region_graph.hpp"

namespace tulvane {

namespace {

// A boundary between two current regions.
struct LiveBoundary {
  BasinBoundary tally;  // a and b: the two regions' union-find roots
  int32_t rank;
  int32_t version;  // heap entries of older versions are stale
  bool alive;
};

}  // namespace

std::vector<RegionMerge> mergeGreedily(int32_t nBasins,
                                       const std::vector<BasinBoundary>& boundaries,
                                       MergeCriterion& criterion) {
  UnionFind regions(nBasins);
  std::vector<int32_t> smallestBasin(nBasins);
  for (int32_t r = 0; r < nBasins; ++r) smallestBasin[r] = r;
  RegionNeighbours neighbours(nBasins);
  std::vector<LiveBoundary> live;
  live.reserve(boundaries.size());
  const auto weigh = [&](const LiveBoundary& e) {
    return criterion.height(e.tally, e.tally.a, e.tally.b);
  };
  std::vector<HeapEntry> entries;
  entries.reserve(boundaries.size());
  for (const BasinBoundary& e : boundaries) {
    const int32_t id = int32_t(live.size());
    live.push_back({e, id, 0, true});
    neighbours[e.a][e.b] = id;
    neighbours[e.b][e.a] = id;
    entries.push_back({weigh(live.back()), id, id, 0});
  }
  std::priority_queue<HeapEntry, std::vector<HeapEntry>, LowestOnTop> heap(LowestOnTop(),
                                                                           std::move(entries));
  const bool weighsRegions = criterion.weighsRegions();

  std::vector<RegionMerge> merges;
  double level = 0;
  while (!heap.empty()) {
    const HeapEntry top = heap.top();
    heap.pop();
    // This reference outlasts the merge because `live` gets no new elements after the seeding
    // loop.
    LiveBoundary& e = live[top.boundary];
    // A boundary weighed at 10 as version 0 and again at 14 as version 1 has two entries; the one
    // for 10 comes up first and is dropped here.
    if (!e.alive || e.version != top.version) continue;
    e.alive = false;
    criterion.merging(e.tally, e.tally.a, e.tally.b);
    int32_t keep = regions.find(e.tally.a), gone = regions.find(e.tally.b);
    if (neighbours[keep].size() < neighbours[gone].size()) std::swap(keep, gone);
    // A union can weigh less than the merge before it: heights 20 then 15 give levels 20 and 20,
    // with the plain 15 reported beside the level.
    level = std::max(level, top.height);
    merges.push_back({std::min(smallestBasin[keep], smallestBasin[gone]),
                      std::max(smallestBasin[keep], smallestBasin[gone]), top.height, level});
    regions.attach(gone, keep);
    smallestBasin[keep] = std::min(smallestBasin[keep], smallestBasin[gone]);
    criterion.joined(keep, gone);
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
          // Adding sums and counts keeps a mean weighted by length: 300 over 10 pairs and 100 over
          // 30 give 400 / 40 = 10.
          kept.tally.sum += folded.tally.sum;
          kept.tally.count += folded.tally.count;
          for (int k = 0; k < 3; ++k) kept.tally.strong[k] += folded.tally.strong[k];
          kept.rank = std::min(kept.rank, folded.rank);
          live[foldedId].alive = false;
          // When regions count too, the loop after the fold weighs this boundary, so weighing it
          // here would be wasted.
          if (!weighsRegions) {
            kept.version += 1;
            heap.push({weigh(kept), kept.rank, keptId, kept.version});
          }
        });
    if (!weighsRegions) continue;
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

}  // namespace tulvane

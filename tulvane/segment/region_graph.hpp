// The region adjacency that both mergings keep: per region, a map from each
// neighbouring region to the boundary between them.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tulvane {

using RegionNeighbours = std::vector<std::unordered_map<int32_t, int32_t>>;

// A boundary waiting in the merge heap; entries of an older version of the
// boundary are stale and skipped when they come up.
struct HeapEntry {
  double height;
  int32_t rank;
  int32_t boundary;
  int32_t version;
};

// The lowest boundary on top, ties to the smaller rank.
struct LowestOnTop {
  bool operator()(const HeapEntry& x, const HeapEntry& y) const {
    if (x.height != y.height) return x.height > y.height;
    return x.rank > y.rank;
  }
};

// Folds region `gone`'s boundaries into region `keep`'s after the two merged
// (their own boundary already taken out of `keep`'s map): a boundary of
// `gone` with a region `keep` does not touch becomes `keep`'s, and
// `moved(id)` renames its end; one with a region `keep` touches too is
// added to `keep`'s boundary with it by `fold(keptId, foldedId)`. `gone`'s
// map is emptied.
template <typename Moved, typename Fold>
void foldNeighbours(RegionNeighbours& neighbours, int32_t keep, int32_t gone, Moved moved,
                    Fold fold) {
  for (const auto& [other, id] : neighbours[gone]) {
    if (other == keep) continue;
    neighbours[other].erase(gone);
    const auto shared = neighbours[keep].find(other);
    if (shared == neighbours[keep].end()) {
      neighbours[keep][other] = id;
      neighbours[other][keep] = id;
      moved(id);
    } else {
      fold(shared->second, id);
    }
  }
  std::unordered_map<int32_t, int32_t>().swap(neighbours[gone]);
}

}  // namespace tulvane

// The merge tree of a finest partition: what a merging criterion hands to the
// levels, the writers and the hierarchy, whatever the criterion is.
//
// Nodes 0..nLeaves-1 are the finest regions (the watershed's basins, say),
// numbered in raster order of each region's first pixel. Every further node
// is one merge, in merge order, after both nodes it joins: a node's parent
// always has a larger number. `height` is 0 for a leaf and the merge's height
// above it; heights never decrease from a node to its parent, so cutting the
// tree below a value gives a partition, and the partitions are nested. A node
// without parent (-1) is a root: one for a connected image merged to the end.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tulvane/segment/region_merging.hpp"

namespace tulvane {

struct MergeTree {
  int32_t nLeaves = 0;
  std::vector<int32_t> parent;  // per node; -1 at a root
  std::vector<double> height;   // per node
};

// --- create ------------------------------------------------------------------

// The tree of `merges` (in merge order, heights not decreasing, each joining
// two regions named by any of their leaves 0..nLeaves-1; a merge of two
// regions already joined is skipped).
MergeTree mergeTreeOf(int32_t nLeaves, const std::vector<RegionMerge>& merges);

// --- query -------------------------------------------------------------------

// True when every parent is -1 or a larger node number and no node is higher
// than its parent: the conditions the levels rely on.
bool mergeTreeValid(const MergeTree& tree);

// For every node, the node that stands for its region in the partition cut
// below `threshold`: its highest ancestor (itself included) whose height is
// below `threshold`, or itself when its own height is not.
void regionsBelow(const MergeTree& tree, double threshold, std::vector<int32_t>& regionOfNode);

// For every pair of leaves (a, b), the height of the merge that first puts
// them in one region (their lowest common ancestor); +infinity when none does,
// 0 when a == b. Each region keeps the pairs still open at it, and the
// smaller list is folded into the larger at every merge: O(P log P) for P pairs.
std::vector<double> pairMergeHeights(const MergeTree& tree,
                                     const std::vector<std::pair<int32_t, int32_t>>& pairs);

}  // namespace tulvane

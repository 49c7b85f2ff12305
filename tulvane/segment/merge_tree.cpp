/*
 * Builds a tree from a list of merges and answers cuts and pair queries on it. Leaves take the
 * first indices and each merge appends a node, so a parent comes after its children. regionsBelow
 * relies on this to hand regions down from last node to first, and pairMergeHeights to gather
 * pairs upwards from first to last. mergeTreeValid checks that order, and that heights do not fall
 * towards the root.
 */
#include "tulvane/segment/merge_tree.hpp"

#include <algorithm>
#include <limits>

#include "common/union_find.hpp"

namespace tulvane {

MergeTree mergeTreeOf(int32_t nLeaves, const std::vector<RegionMerge>& merges) {
  MergeTree tree;
  tree.nLeaves = nLeaves;
  tree.parent.assign(size_t(nLeaves), -1);
  tree.height.assign(size_t(nLeaves), 0.0);
  UnionFind regions(nLeaves);
  std::vector<int32_t> nodeOfRoot(static_cast<size_t>(nLeaves));
  for (int32_t k = 0; k < nLeaves; ++k) nodeOfRoot[size_t(k)] = k;
  for (const RegionMerge& m : merges) {
    const int32_t a = regions.find(m.regionA), b = regions.find(m.regionB);
    // A merge within one region adds no node; otherwise both sides would name the same child.
    if (a == b) continue;
    const int32_t node = int32_t(tree.parent.size());
    tree.parent[size_t(nodeOfRoot[size_t(a)])] = node;
    tree.parent[size_t(nodeOfRoot[size_t(b)])] = node;
    tree.parent.push_back(-1);
    tree.height.push_back(m.height);
    // `a` stays the root, so only its entry needs to point at the new node.
    regions.attach(b, a);
    nodeOfRoot[size_t(a)] = node;
  }
  return tree;
}

bool mergeTreeValid(const MergeTree& tree) {
  const size_t n = tree.parent.size();
  if (tree.nLeaves < 0 || size_t(tree.nLeaves) > n || tree.height.size() != n) return false;
  for (size_t k = 0; k < n; ++k) {
    const int32_t p = tree.parent[k];
    if (p == -1) continue;
    if (p <= int32_t(k) || size_t(p) >= n || size_t(p) < size_t(tree.nLeaves)) return false;
    // Written as a negated comparison so that a NaN height fails too.
    if (!(tree.height[size_t(p)] >= tree.height[k])) return false;
  }
  return true;
}

void regionsBelow(const MergeTree& tree, double threshold, std::vector<int32_t>& regionOfNode) {
  const size_t n = tree.parent.size();
  regionOfNode.resize(n);
  // Parents come after their children: top down is from the last node back.
  for (size_t k = n; k-- > 0;) {
    const int32_t p = tree.parent[k];
    // The comparison is strict. If node 3 joins leaves 0 and 1 at height 5 and node 4 adds leaf 2
    // at 9, a threshold of 9 leaves regions 3 and 2.
    regionOfNode[k] =
        p != -1 && tree.height[size_t(p)] < threshold ? regionOfNode[size_t(p)] : int32_t(k);
  }
}

std::vector<double> pairMergeHeights(const MergeTree& tree,
                                     const std::vector<std::pair<int32_t, int32_t>>& pairs) {
  // Pairs whose leaves never meet keep infinity.
  std::vector<double> heights(pairs.size(), std::numeric_limits<double>::infinity());
  const size_t n = tree.parent.size();
  // Per node, the open pairs of its region; a node's list moves to its parent.
  std::vector<std::vector<int32_t>> open(n);
  for (size_t k = 0; k < pairs.size(); ++k) {
    const auto [a, b] = pairs[k];
    if (a == b) {
      heights[k] = 0;
      continue;
    }
    // Each pair is listed under both leaves, and the copy left over once it is resolved is skipped
    // when next walked.
    open[size_t(a)].push_back(int32_t(k));
    open[size_t(b)].push_back(int32_t(k));
  }
  // Which node's region each leaf is in now, through the union-find.
  UnionFind regions(static_cast<int32_t>(n));
  std::vector<char> resolved(pairs.size(), 0);
  std::vector<std::vector<int32_t>> children(n);
  for (size_t k = 0; k < n; ++k)
    if (tree.parent[k] != -1) children[size_t(tree.parent[k])].push_back(int32_t(k));
  for (size_t node = size_t(tree.nLeaves); node < n; ++node) {
    std::vector<int32_t>& mine = open[node];
    for (int32_t child : children[node]) {
      std::vector<int32_t>& theirs = open[size_t(child)];
      // Walking the shorter list keeps the moves few. The swap can leave either side's pairs in
      // `theirs`, which is why the test below accepts both orders.
      if (theirs.size() > mine.size()) mine.swap(theirs);
      // A pair with one leaf already under `node` and the other in `child`
      // meets here.
      for (int32_t k : theirs) {
        if (resolved[size_t(k)]) continue;
        const auto [a, b] = pairs[size_t(k)];
        const int32_t ra = regions.find(a), rb = regions.find(b);
        if ((ra == int32_t(node) && rb == child) || (rb == int32_t(node) && ra == child)) {
          heights[size_t(k)] = tree.height[node];
          resolved[size_t(k)] = 1;
        } else {
          mine.push_back(k);
        }
      }
      std::vector<int32_t>().swap(theirs);
      // Has to follow the walk: until then `child` is its own root, which is how the test tells
      // the two sides apart.
      regions.attach(child, int32_t(node));
    }
  }
  return heights;
}

}  // namespace tulvane

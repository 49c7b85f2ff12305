// The one greedy merging of a watershed partition, with the merge criterion
// as a parameter (as hierarchical clustering takes its linkage).
//
// The adjacent pair of regions whose boundary has the least height under the
// criterion is merged, and the merged region's boundary with each neighbour
// becomes the union of the two regions' boundaries with it (tallies add up).
// Repeated until no boundary is left. Ties in height go to the boundary of
// smaller rank, the rank of a boundary being the least index, in
// `boundaries` order, of the basin boundaries it is made of: an order that
// depends only on the partition, not on how the merging is organised. The
// height of a merge is the running maximum of the heights merged so far, so
// cutting below any value gives nested partitions.
//
// Union-find of the regions, a map from neighbour to boundary per region (the
// smaller map is folded into the larger), and a heap of boundaries whose stale
// entries are skipped when they come up: O(E log E) for E boundaries when only
// the boundaries added together are weighed again, more when the criterion
// asks for every boundary of a merged region.
#pragma once

#include <cstdint>
#include <vector>

#include "tulvane/segment/region_merging.hpp"

namespace tulvane {

// What the merging asks of a criterion. Regions are named by their union-find
// roots, basins 0..nBasins-1 at the start.
class MergeCriterion {
 public:
  virtual ~MergeCriterion() = default;
  // The height of the boundary `tally` between regions `a` and `b`. Called
  // once for every basin boundary first, in `boundaries` order, then again
  // for the boundaries a merge changes.
  virtual double height(const BasinBoundary& tally, int32_t a, int32_t b) = 0;
  // Whether a merge changes the heights of all the merged region's
  // boundaries (the criterion looks at the regions, whose cues add up), or
  // only of those that were added together (it looks at the boundary alone).
  virtual bool weighsRegions() const = 0;
  // Called before `tally`, between `a` and `b`, is merged.
  virtual void merging(const BasinBoundary& tally, int32_t a, int32_t b) {
    (void)tally, (void)a, (void)b;
  }
  // Region `gone` joined region `keep`, which it is part of from now on.
  virtual void joined(int32_t keep, int32_t gone) { (void)keep, (void)gone; }
};

// The criterion of mergeRegions (region_merging.hpp): a boundary's height is the mean of its
// pixel pairs' values, whatever the regions.
class MeanBoundaryValue final : public MergeCriterion {
 public:
  double height(const BasinBoundary& tally, int32_t, int32_t) override {
    return double(tally.sum) / double(tally.count);
  }
  bool weighsRegions() const override { return false; }
};

// The merges of the basins 0..nBasins-1 over `boundaries` under `criterion`,
// in merge order: at most nBasins - 1, exactly that many when the boundaries
// connect every basin. A merge's `strength` is the merged boundary's height.
std::vector<RegionMerge> mergeGreedily(int32_t nBasins,
                                       const std::vector<BasinBoundary>& boundaries,
                                       MergeCriterion& criterion);

}  // namespace tulvane

// Greedy merging of a watershed partition under a criterion that looks at the
// regions as well as at their boundary (merge_criterion.hpp).
//
// The one greedy merging (greedy_merging.hpp), as mergeRegions
// (region_merging.hpp) runs it with the boundary's mean: the adjacent pair of
// least merge height goes first and the merged region's boundary with each
// neighbour is the union of the two boundaries; but here the height depends
// on the two regions' cues too (areas and histograms, which add up on a
// merge), so every boundary of the merged region is weighed again after each
// merge. Ties in
// height go to the boundary of smaller rank (the least index in `boundaries`
// of the basin boundaries it is made of), so the merges depend on the
// partition and the cues alone. Heights of the result are the running maximum
// of the merged boundaries' heights: cutting below any value gives nested
// partitions.
#pragma once

#include <cstdint>
#include <vector>

#include "tulvane/segment/merge_criterion.hpp"
#include "tulvane/segment/region_cues.hpp"
#include "tulvane/segment/region_merging.hpp"

namespace tulvane {

// A merge height from a boundary's features (0..255 by convention).
using MergeHeight = double (*)(const double features[nMergeFeatures]);

// The features seen while merging, nMergeFeatures values a row: one row per
// basin boundary before any merge (in `boundaries` order), and one per merge
// (in merge order, the merged boundary at that moment).
struct MergeTrace {
  std::vector<double> initial;
  std::vector<double> merged;
};

// The merges of the basins 0..cues.nBasins-1 of an image of `imageArea`
// pixels over `boundaries` (basinAdjacency's), weighed by `height`; the
// RegionMerge fields as mergeRegions gives them, `strength` being the merged
// boundary's height. `trace`, when given, receives the features.
std::vector<RegionMerge> mergeRegionsByCues(const std::vector<BasinBoundary>& boundaries,
                                            const RegionCues& cues, int64_t imageArea,
                                            MergeHeight height = learnedMergeHeight,
                                            MergeTrace* trace = nullptr);

}  // namespace tulvane

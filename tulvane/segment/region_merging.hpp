// Region adjacency of a watershed partition and its greedy merging into a
// hierarchy, weakest boundary first.
//
// Boundary between two basins: every unordered pair of 8-neighbouring pixels
// with one pixel in each, counted once. Each pair contributes the larger of
// its two map values (the ridge the watershed put between them); a
// boundary's strength is the mean of its pairs' values, kept exactly as a sum
// and a count.
//
// Merging: the adjacent pair of regions with the least strength is merged,
// and the boundaries of the merged region with each neighbour become the
// union of the two regions' boundaries with it: sums and counts add, so the
// strength is the length-weighted mean. Repeated until no boundary is left
// (one region, for the partition of an image). Ties in strength go to the
// boundary of smaller rank, the rank of a boundary being the least index, in
// `basinAdjacency` order, of the basin boundaries it is made of: an order
// that depends only on the partition, not on how the merging is organised.
// The height of a merge is the running maximum of the strengths merged so
// far, so heights never decrease: cutting below any value gives a partition,
// and the partitions are nested. (A merged boundary is a mean of boundaries
// no weaker than the one just merged, so the strengths themselves do not
// decrease either; the maximum makes it hold whatever the rounding.)
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tulvane {

// The boundary between basins a < b.
struct BasinBoundary {
  int32_t a;
  int32_t b;
  int64_t sum;    // the pixel pairs' values added up
  int64_t count;  // the number of pixel pairs
  // Pairs of value above 32, 64 and 128: how much of the boundary is strong,
  // which the mean alone does not tell (the learned criterion reads them).
  int64_t strong[3] = {0, 0, 0};
};

// One merge of the hierarchy: the two regions, each named by its smallest
// basin, and the merge's height.
struct RegionMerge {
  int32_t regionA;  // regionA < regionB
  int32_t regionB;
  double strength;  // the mean boundary value at the moment of the merge
  double height;    // the running maximum of the strengths up to this merge
};

// --- create ------------------------------------------------------------------

// The basin boundaries of `labels` (basin numbers, row-major, of `map`'s size;
// `map` 8-bit, one channel). Ordered by the raster position of each boundary's
// first pixel pair, pairs visited from each pixel towards its east, south-west,
// south and south-east neighbours.
std::vector<BasinBoundary> basinAdjacency(const cv::Mat& map, const std::vector<int32_t>& labels);

// --- process -----------------------------------------------------------------

// The merges of the basins 0..nBasins-1 over `boundaries`, in merge order: at
// most nBasins - 1, exactly that many when the boundaries connect every basin.
// The greedy merging of greedy_merging.hpp with its MeanBoundaryValue
// criterion, the rules above.
std::vector<RegionMerge> mergeRegions(int32_t nBasins,
                                      const std::vector<BasinBoundary>& boundaries);

}  // namespace tulvane

// Checks every segmentation the segmenter makes must pass, whatever its input:
// the levels, labels, region records and correspondence table agree with one
// another and with what the edge-hierarchy builder reads.
#pragma once

#include "tulvane/segment/segmentation_levels.hpp"

using namespace tulvane;

namespace segmentation_checks {

// Adds a gtest failure for every property that does not hold:
//   - 1 to 51 levels, thresholds 5, 10, ...; only the last may have a single
//     region, and fewer than 51 levels end with one;
//   - each level's labels cover 0..n-1, numbered by raster order of first pixel;
//   - levels are nested: each region of a level lies inside one of the next;
//   - records: regionId = position + 1, counts equal list sizes, every record
//     named by some level;
//   - corr: the record of each label holds exactly that label's pixels
//     (ptsB) and its 4-neighbour boundary (ptsA), in raster order; a region
//     whose pixels did not change keeps its record, a changed one gets a new one.
void expectConsistent(const HierarchicalSegmentation& seg);

}  // namespace segmentation_checks

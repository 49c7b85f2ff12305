// The levels of a hierarchical segmentation, cut from the merges of a
// watershed partition, in the form the edge-hierarchy builder reads.
//
// Level i (from 0) has threshold t = (i + 1) * levelStep (5, 10, ...): it is
// the partition after every merge of height below t. Levels are made from
// t = 5 on up to and including the first level with a single region, and at
// most maxLevels of them (t <= 255): the builder reads the same files and
// stops at the same place.
//
// In each level the regions are labelled 0..n-1 (1..n in the file) by the
// raster order of their first pixel. The region table holds one record per
// distinct region over all levels: a region that no merge touched between two
// levels keeps its record. Records are added level by level, within a level
// in label order; a record's regionId is its position + 1. ptsA holds the
// region's boundary pixels (a 4-neighbour in another region or outside the
// image), ptsB all its pixels, both in raster order. Row i of the
// correspondence table gives, for every label of level i, its record's
// position.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/segmentation/segmentation_files.hpp"
#include "tulvane/segment/region_merging.hpp"

namespace tulvane {

struct HierarchicalSegmentation {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> thresholds;  // per level: 5, 10, ...
  std::vector<LabelMap> labelMaps;  // per level, 0-based labels
  std::vector<int32_t> nRegions;    // per level
  std::vector<RegionRecord> regions;
  CorrTable corr;  // per level, label -> record position
};

// The levels of the basins `basins` (width * height basin numbers 0..nBasins-1,
// row-major) under `merges` (in merge order, heights not decreasing, regions
// named by any of their basins).
HierarchicalSegmentation cutLevels(const std::vector<int32_t>& basins, int32_t width,
                                   int32_t height, int32_t nBasins,
                                   const std::vector<RegionMerge>& merges);

}  // namespace tulvane

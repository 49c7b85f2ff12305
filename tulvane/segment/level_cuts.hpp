// The levels of a hierarchical segmentation cut from a finest partition and
// its merge tree, one level at a time.
//
// The rules are those of cutLevels (segmentation_levels.hpp), which keeps all
// levels in memory and stays as the reference: level i has threshold
// thresholds[i] and is the partition below it (every merge of height below the
// threshold); levels run from the first threshold up to and including the first
// level with a single region. Labels are numbered 0..n-1 by the raster order
// of each region's first pixel; a region gets a record of the region table the
// first level it appears in (a region no merge touched keeps its record).
//
// A plan holds what is small (per level: the region count and the record of
// every label; the record count); a level's label map and its new records are
// made from it when asked for, so the peak is a few maps of the image's size
// whatever the number of levels.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/segmentation/segmentation.hpp"
#include "tulvane/segment/merge_tree.hpp"

namespace tulvane {

struct LevelPlan {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<double> thresholds;  // per level made
  std::vector<int32_t> nRegions;   // per level made
  CorrTable corr;                  // per level made, label -> record position
  int32_t nRecords = 0;            // the region table's length
  std::vector<int32_t>
      firstRecord;  // per level, its first new record (records grow level by level)
};

// --- create ------------------------------------------------------------------

// The thresholds 5, 10, ..., 255: the levels the builder reads.
std::vector<double> builderThresholds();

// The plan of `tree`'s levels at `thresholds` (increasing; at most maxLevels
// are used) over a width x height image. O(levels x nodes).
LevelPlan planLevels(const MergeTree& tree, int32_t width, int32_t height,
                     const std::vector<double>& thresholds);

// --- one level ---------------------------------------------------------------

// For every leaf, its 0-based label at `level` of `plan`.
void leafLabels(const MergeTree& tree, const LevelPlan& plan, int32_t level,
                std::vector<int32_t>& labelOfLeaf);

// Level `level`'s label map from `leaves` (width * height leaf numbers).
void levelLabelMap(const std::vector<int32_t>& leaves, const std::vector<int32_t>& labelOfLeaf,
                   LabelMap& labels);

// The records made new at `level` (positions plan.firstRecord[level] on), from
// its label map: ptsA the boundary pixels (a 4-neighbour in another region or
// outside the image), ptsB all pixels, both in raster order.
void newLevelRecords(const LevelPlan& plan, int32_t level, const LabelMap& labels,
                     std::vector<RegionRecord>& records);

// The number of levels the builder uses: those before the first
// single-region level.
int32_t usedLevels(const LevelPlan& plan);

}  // namespace tulvane

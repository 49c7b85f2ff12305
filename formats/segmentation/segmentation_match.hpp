// Whether the label files, the region table and the correspondence table are
// of one segmentation.
//
// The three come from separate folders, so files of two segmentations of one
// image are easily mixed; the formats carry nothing that ties them together
// and would build a hierarchy whose region ids belong to the other one. The
// check costs one look per region-table point and one per correspondence
// entry, nothing more:
//   - every pixel of every record (`ptsB`, the points the display paints)
//     lies inside the label maps (`ptsA`, whose meaning the format leaves to
//     the segmentation that wrote it, is not looked at);
//   - for every label k of every used level l, the first pixel of the record
//     that entry k of row l names carries label k at level l (a record
//     without pixels has nothing to compare).
// Which file is at fault is a guess from what agrees: points outside the maps
// are the region table's; a look-up failing at level 0 is the correspondence
// table's (the tables disagree with the labels from the start); failing at a
// later level, with every level below it agreeing, it is that level's label
// file (one left over from another run, say).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/segmentation/segmentation.hpp"

namespace tulvane {

enum class MismatchedFile { none, regionTable, corrTable, labelFile };

struct SegmentationMismatch {
  MismatchedFile file = MismatchedFile::none;
  int32_t level = -1;  // with labelFile: the level whose label file disagrees
};

// Whether every pixel of every record lies inside a width x height map.
bool recordsInside(const std::vector<RegionRecord>& regions, int32_t width, int32_t height);

// Whether, for every label k of one level, the first pixel of the record
// that entry k of `row` names carries label k in `labels` (width pixels a
// row); the records lie inside the map (recordsInside).
bool levelAgrees(const LabelMap& labels, int32_t width, const std::vector<RegionRecord>& regions,
                 const std::vector<int32_t>& row);

// The same two checks on the records' summaries (readRegionPixelSummaries of
// the same map size): the same answers as on the records they summarise.
bool recordsInside(const std::vector<RegionPixelSummary>& regions);
bool levelAgrees(const LabelMap& labels, int32_t width,
                 const std::vector<RegionPixelSummary>& regions, const std::vector<int32_t>& row);

// The first disagreement, in the order above. Every entry of `corr` must be
// a position in `regions` (corrEntriesValid), with one row per used level of
// `levels`, each as long as the level's nRegions.
SegmentationMismatch findSegmentationMismatch(const SegmentationLevels& levels,
                                              const std::vector<RegionRecord>& regions,
                                              const CorrTable& corr);

}  // namespace tulvane

// The records of a hierarchical segmentation of one image, as the edge-
// hierarchy builder holds them in memory (segmentation_files.hpp describes
// the files they come from).
#pragma once

#include <cstdint>
#include <vector>

#include "formats/segmentation/point.hpp"

namespace tulvane {

// The most segmentation levels read, and the threshold step between them:
// level i (from 0) has threshold (i + 1) * levelStep.
constexpr int32_t maxLevels = 51;
constexpr int32_t levelStep = 5;

// width * height labels, row-major, x fastest; 0-based in memory.
using LabelMap = std::vector<int32_t>;

struct RegionRecord {
  int32_t regionId;
  int32_t nPtsA;
  int32_t nPtsB;
  std::vector<Point> ptsA;  // boundary pixels, in file order
  std::vector<Point> ptsB;  // all pixels, in file order
};

// What the check that the files are of one segmentation needs of a record,
// without keeping its points: whether all its pixels (ptsB) lie inside the
// label maps, and the first of them.
struct RegionPixelSummary {
  bool inside = true;
  bool hasPixels = false;
  Point first{0, 0};
};

// Row l: for every 0-based label k of used level l, the 0-based position in
// the region table of the record that describes it.
using CorrTable = std::vector<std::vector<int32_t>>;

struct RegionSummaryRecord {
  int32_t valueA;
  int32_t valueB;
  int32_t valueC;
  int32_t nPts;
  std::vector<Point> pts;
};

// The used levels of one image: levels 0..numLevels-1, those read before the
// first level that reports a single region (all maxLevels when none does).
struct SegmentationLevels {
  int32_t numLevels = 0;
  int32_t width = 0;  // shared by every label file of the image
  int32_t height = 0;
  std::vector<LabelMap> labelMaps;  // per used level, 0-based labels
  std::vector<int32_t> nRegions;    // per used level
};

}  // namespace tulvane

// What one build of the edge hierarchy makes, kept together so that a later
// step (a display of the hierarchy, say) can use it before it is released.
#pragma once

#include <vector>

#include "formats/segmentation/segmentation.hpp"
#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"
#include "tulvane/hierarchy/tree/edge_tree.hpp"

namespace tulvane {

struct HierarchyBuild {
  SegmentationLevels levels;
  std::vector<LevelEdges> levelEdges;  // per used level
  EdgeHierarchy tree{nullptr, nullptr};
  std::vector<RegionRecord> regions;  // the region table
  CorrTable corr;                     // per used level, label -> region-table position
};

// Releases the hierarchy and empties every table of the build.
void releaseHierarchyBuild(HierarchyBuild& build);

}  // namespace tulvane

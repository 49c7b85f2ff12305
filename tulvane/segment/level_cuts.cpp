/*
 * Cuts a merge tree at a series of thresholds and turns a cut into labels, a pixel map and region
 * records. Regions are recognised across levels by their tree node, which planLevels ties to a
 * record the first time a cut shows it. The plan does not store leaf labels: leafLabels repeats
 * the cut for one level, levelLabelMap spreads the result over the pixels, and newLevelRecords
 * collects points from that map. The steps agree only when they are given the same tree and the
 * same level.
 */
#include "tulvane/segment/level_cuts.hpp"

#include <algorithm>

namespace tulvane {

namespace {

constexpr int32_t none = -1;

// The labels of the leaves below `threshold`, numbered by first leaf (leaves
// are in raster order of their first pixel); `regionOfLabel` gets each
// label's node.
int32_t labelLeaves(const MergeTree& tree, double threshold, std::vector<int32_t>& regionOfNode,
                    std::vector<int32_t>& labelOfNode, std::vector<int32_t>& labelOfLeaf,
                    std::vector<int32_t>& regionOfLabel) {
  regionsBelow(tree, threshold, regionOfNode);
  // The buffers are reused from level to level, so the previous cut's labels have to be wiped
  // first.
  labelOfNode.assign(tree.parent.size(), none);
  labelOfLeaf.resize(size_t(tree.nLeaves));
  regionOfLabel.clear();
  for (int32_t leaf = 0; leaf < tree.nLeaves; ++leaf) {
    const int32_t region = regionOfNode[size_t(leaf)];
    int32_t& label = labelOfNode[size_t(region)];
    // If leaves 0, 1, 2 lie in nodes 3, 1, 3, they get labels 0, 1, 0 and `regionOfLabel` becomes
    // {3, 1}.
    if (label == none) {
      label = int32_t(regionOfLabel.size());
      regionOfLabel.push_back(region);
    }
    labelOfLeaf[size_t(leaf)] = label;
  }
  return int32_t(regionOfLabel.size());
}

}  // namespace

std::vector<double> builderThresholds() {
  std::vector<double> t;
  for (int32_t level = 0; level < maxLevels; ++level) t.push_back((level + 1) * levelStep);
  return t;
}

LevelPlan planLevels(const MergeTree& tree, int32_t width, int32_t height,
                     const std::vector<double>& thresholds) {
  LevelPlan plan;
  plan.width = width;
  plan.height = height;
  std::vector<int32_t> regionOfNode, labelOfNode, labelOfLeaf, regionOfLabel;
  // Lives across the levels, unlike the label buffers, so that a node seen at an earlier cut finds
  // its record again.
  std::vector<int32_t> recordOfNode(tree.parent.size(), none);
  const size_t n = std::min(thresholds.size(), size_t(maxLevels));
  for (size_t level = 0; level < n; ++level) {
    const int32_t count =
        labelLeaves(tree, thresholds[level], regionOfNode, labelOfNode, labelOfLeaf, regionOfLabel);
    std::vector<int32_t> row(static_cast<size_t>(count));
    // Taken before this level hands out records, so a record is new here exactly when its position
    // is at least this value. With three leaves apart at level 0 and leaves 0 and 1 merged at
    // level 1, the rows are {0, 1, 2} and {3, 2}, and the first records are 0 and 3.
    plan.firstRecord.push_back(plan.nRecords);
    for (int32_t k = 0; k < count; ++k) {
      int32_t& record = recordOfNode[size_t(regionOfLabel[size_t(k)])];
      if (record == none) record = plan.nRecords++;
      row[size_t(k)] = record;
    }
    plan.thresholds.push_back(thresholds[level]);
    plan.nRegions.push_back(count);
    plan.corr.push_back(std::move(row));
    // Tested after the level is stored, so the single-region level is part of the plan.
    if (count <= 1) break;
  }
  return plan;
}

void leafLabels(const MergeTree& tree, const LevelPlan& plan, int32_t level,
                std::vector<int32_t>& labelOfLeaf) {
  std::vector<int32_t> regionOfNode, labelOfNode, regionOfLabel;
  labelLeaves(tree, plan.thresholds[size_t(level)], regionOfNode, labelOfNode, labelOfLeaf,
              regionOfLabel);
}

void levelLabelMap(const std::vector<int32_t>& leaves, const std::vector<int32_t>& labelOfLeaf,
                   LabelMap& labels) {
  labels.resize(leaves.size());
  for (size_t p = 0; p < leaves.size(); ++p) labels[p] = labelOfLeaf[size_t(leaves[p])];
}

void newLevelRecords(const LevelPlan& plan, int32_t level, const LabelMap& labels,
                     std::vector<RegionRecord>& records) {
  const int32_t width = plan.width, height = plan.height;
  const int32_t first = plan.firstRecord[size_t(level)];
  const std::vector<int32_t>& row = plan.corr[size_t(level)];
  // Per label, its slot in `records` when its record is new at this level.
  std::vector<int32_t> slot(row.size(), none);
  records.clear();
  for (size_t k = 0; k < row.size(); ++k)
    if (row[k] >= first) {
      // New records are numbered without gaps, so the slots run from 0 and the resize leaves no
      // unused element.
      slot[k] = row[k] - first;
      records.resize(std::max(records.size(), size_t(slot[k]) + 1));
      // Ids are one-based: the record at position 0 has id 1.
      records[size_t(slot[k])].regionId = row[k] + 1;
    }
  const auto onBoundary = [&](int32_t x, int32_t y, size_t p, int32_t label) {
    // The image border is tested first, so the neighbour reads after it stay inside the map.
    return x == 0 || y == 0 || x + 1 == width || y + 1 == height || labels[p - 1] != label ||
           labels[p + 1] != label || labels[p - size_t(width)] != label ||
           labels[p + size_t(width)] != label;
  };
  // Two passes: count, then fill in place.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1)
      for (RegionRecord& r : records) {
        // The first pass has counted the points exactly, so the second appends without
        // reallocating.
        r.ptsA.reserve(size_t(r.nPtsA));
        r.ptsB.reserve(size_t(r.nPtsB));
      }
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const size_t p = size_t(y) * size_t(width) + size_t(x);
        const int32_t label = labels[p];
        const int32_t s = slot[size_t(label)];
        if (s == none) continue;
        RegionRecord& r = records[size_t(s)];
        const bool edge = onBoundary(x, y, p, label);
        if (pass == 0) {
          r.nPtsA += edge;
          r.nPtsB += 1;
        } else {
          if (edge) r.ptsA.push_back({x, y});
          r.ptsB.push_back({x, y});
        }
      }
  }
}

// Region counts 9, 4, 1 give 2. When the thresholds run out before a single region is reached,
// every level counts, and an empty plan gives 0.
int32_t usedLevels(const LevelPlan& plan) {
  int32_t used = 0;
  while (size_t(used) < plan.nRegions.size() && plan.nRegions[size_t(used)] > 1) ++used;
  return used;
}

}  // namespace tulvane

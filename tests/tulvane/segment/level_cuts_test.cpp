// The levels made one at a time from the merge tree against the reference
// that keeps them all (cutLevels), and the merge tree's own queries.
#include "tulvane/segment/level_cuts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "tests/tulvane/segment/map_fixtures.hpp"
#include "tulvane/segment/segmentation_levels.hpp"
#include "tulvane/segment/watershed.hpp"

using namespace tulvane;

namespace {

void expectSameRecord(const RegionRecord& a, const RegionRecord& b) {
  EXPECT_EQ(a.regionId, b.regionId);
  EXPECT_EQ(a.nPtsA, b.nPtsA);
  EXPECT_EQ(a.nPtsB, b.nPtsB);
  EXPECT_EQ(a.ptsA, b.ptsA);
  EXPECT_EQ(a.ptsB, b.ptsB);
}

// Every level, label map, record and correspondence row equals the reference's.
TEST(LevelCuts, EveryLevelEqualsTheReference) {
  struct Case {
    int width, height, maxValue, blur;
  };
  // The blurred maps are smoother than raw noise. The blur is the Gaussian kernel's side, which
  // OpenCV requires to be odd; 0 leaves the map as it is.
  std::vector<Case> cases = {{7, 5, 255, 0},   {16, 16, 255, 3},  {33, 17, 60, 5},
                             {64, 48, 255, 7}, {101, 37, 255, 9}, {128, 128, 30, 5}};
  for (const map_fixtures::MapCase& m : map_fixtures::mapCases())
    cases.push_back({m.width, m.height, m.maxValue, 0});
  uint64_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    cv::Mat map = map_fixtures::randomMap(c.width, c.height, c.maxValue, seed++);
    if (c.blur > 0) cv::GaussianBlur(map, map, cv::Size(c.blur, c.blur), 0);
    std::vector<int32_t> basins;
    const int32_t n = watershedBasins(map, basins);
    const std::vector<RegionMerge> merges = mergeRegions(n, basinAdjacency(map, basins));
    const HierarchicalSegmentation ref = cutLevels(basins, c.width, c.height, n, merges);

    // The plan comes from the tree alone, without any pixels. Labels and records are then made
    // level by level from the plan and the basins.
    const MergeTree tree = mergeTreeOf(n, merges);
    ASSERT_TRUE(mergeTreeValid(tree));
    const LevelPlan plan = planLevels(tree, c.width, c.height, builderThresholds());
    // Must stop the test on a difference, because the loop below indexes the reference's
    // thresholds and label maps by the plan's levels.
    ASSERT_EQ(plan.nRegions, ref.nRegions);
    EXPECT_EQ(plan.corr, ref.corr);
    EXPECT_EQ(size_t(plan.nRecords), ref.regions.size());
    for (size_t level = 0; level < plan.nRegions.size(); ++level) {
      SCOPED_TRACE("level " + std::to_string(level));
      EXPECT_EQ(plan.thresholds[level], double(ref.thresholds[level]));
      std::vector<int32_t> labelOfLeaf;
      LabelMap labels;
      // A level's label map takes two steps: first a label for each leaf of the tree, then each
      // pixel gets the label of its basin's leaf.
      leafLabels(tree, plan, int32_t(level), labelOfLeaf);
      levelLabelMap(basins, labelOfLeaf, labels);
      EXPECT_EQ(labels, ref.labelMaps[level]);
      std::vector<RegionRecord> records;
      newLevelRecords(plan, int32_t(level), labels, records);
      // The reference keeps the records of all levels in one list. A level's own run starts at
      // firstRecord[level] and ends where the next level's starts, or at nRecords for the last
      // level.
      const size_t first = size_t(plan.firstRecord[level]);
      const size_t end = level + 1 < plan.nRegions.size() ? size_t(plan.firstRecord[level + 1])
                                                          : size_t(plan.nRecords);
      ASSERT_EQ(records.size(), end - first);
      for (size_t k = 0; k < records.size(); ++k)
        expectSameRecord(records[k], ref.regions[first + k]);
    }
    // Counts the leading levels that still have more than one region: region counts 5, 3, 1 would
    // give 2.
    int32_t used = 0;
    while (size_t(used) < ref.nRegions.size() && ref.nRegions[size_t(used)] > 1) ++used;
    EXPECT_EQ(usedLevels(plan), used);
  }
}

// The first merge that joins two leaves, against climbing the tree by hand.
TEST(MergeTree, PairHeightsAreTheLowestCommonAncestors) {
  cv::RNG rng(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int32_t nLeaves = 1 + rng.uniform(0, 40);
    // Random merges of random regions, heights rising; some leaves never joined.
    std::vector<RegionMerge> merges;
    double h = 0;
    for (int k = 0; k < nLeaves; ++k) {
      // Steps of 0, 1 or 2 make equal heights common, so ties between successive merges are
      // covered too.
      h += rng.uniform(0, 3);
      // Both names are leaves and may already lie in the same region by now, so the list can hold
      // merges that join nothing new. With one leaf the list stays empty.
      const int32_t a = rng.uniform(0, nLeaves), b = rng.uniform(0, nLeaves);
      if (a != b) merges.push_back({std::min(a, b), std::max(a, b), h, h});
    }
    const MergeTree tree = mergeTreeOf(nLeaves, merges);
    ASSERT_TRUE(mergeTreeValid(tree));
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t a = 0; a < nLeaves; ++a)
      for (int32_t b = 0; b < nLeaves; ++b) pairs.emplace_back(a, b);
    const std::vector<double> heights = pairMergeHeights(tree, pairs);
    for (size_t k = 0; k < pairs.size(); ++k) {
      int32_t a = pairs[k].first, b = pairs[k].second;
      // A parent's index is larger than its children's, so moving the smaller index up can never
      // step past the common ancestor. Reaching -1 means that a root was passed and the two leaves
      // are never joined. A leaf paired with itself does not climb at all and expects its own
      // height.
      while (a != b && a != -1 && b != -1) {
        if (a > b) std::swap(a, b);
        a = tree.parent[size_t(a)];
      }
      const double expected =
          a == -1 || b == -1 ? std::numeric_limits<double>::infinity() : tree.height[size_t(a)];
      EXPECT_EQ(heights[k], expected) << pairs[k].first << " " << pairs[k].second;
    }
  }
}

TEST(MergeTree, InvalidTreesAreRecognised) {
  // Leaves are 0 to 2 and merges become nodes 3 and 4. The second merge names leaf 1, which is
  // already inside node 3, so node 4 gets nodes 3 and 2 as children.
  MergeTree tree = mergeTreeOf(3, {{0, 1, 2, 2}, {1, 2, 4, 4}});
  EXPECT_TRUE(mergeTreeValid(tree));
  EXPECT_EQ(tree.parent, (std::vector<int32_t>{3, 3, 4, 4, -1}));
  MergeTree lower = tree;
  // Node 3 has height 2, so a height of 1 for its parent, node 4, breaks the rule that heights do
  // not fall towards the root.
  lower.height[4] = 1;  // a parent below its child
  EXPECT_FALSE(mergeTreeValid(lower));
  MergeTree backwards = tree;
  backwards.parent[3] = 2;  // a parent before its child
  EXPECT_FALSE(mergeTreeValid(backwards));
}

}  // namespace

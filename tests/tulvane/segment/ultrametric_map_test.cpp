// Contour maps: hand-made ucm2 matrices in image layout read into levels,
// maps that are not ultrametric refused at the right level, and the contour
// map of a merge tree read back into the tree's levels.
#include "tulvane/segment/ultrametric_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/tulvane/segment/map_fixtures.hpp"
#include "tulvane/segment/level_cuts.hpp"

using namespace tulvane;

namespace {

using map_fixtures::Rows;
using map_fixtures::rowsOf;

ContourMatrix matrixOf(const std::vector<std::vector<double>>& rows) {
  ContourMatrix m;
  m.rows = int32_t(rows.size());
  m.cols = int32_t(rows[0].size());
  for (const auto& row : rows) m.values.insert(m.values.end(), row.begin(), row.end());
  return m;
}

// Level `level`'s label map of a read hierarchy.
LabelMap levelOf(const ContourHierarchy& h, const LevelPlan& plan, int32_t level) {
  std::vector<int32_t> labelOfLeaf;
  LabelMap labels;
  leafLabels(h.tree, plan, level, labelOfLeaf);
  levelLabelMap(h.leaves, labelOfLeaf, labels);
  return labels;
}

// Pixels a b c over d e f: {a, b} and {d, e} part at 0.2, both from {c, f} at
// 0.5; the corners hold the largest contour meeting there.
// clang-format off
const ContourMatrix threeRegions = matrixOf({
    {0,   0,   0,   0,   0.5, 0,   0},
    {0,   0,   0,   0,   0.5, 0,   0},
    {0.2, 0.2, 0.2, 0.2, 0.5, 0,   0},
    {0,   0,   0,   0,   0.5, 0,   0},
    {0,   0,   0,   0,   0.5, 0,   0}});
// clang-format on

TEST(UltrametricMap, LevelsAreTheComponentsAtOrBelowEachThreshold) {
  ContourHierarchy h;
  int32_t level = -2;
  ASSERT_EQ(readContourHierarchy(threeRegions, 10, h, level), ContourStatus::ok);
  EXPECT_EQ(h.width, 3);
  EXPECT_EQ(h.height, 2);
  // t = 0.1 ... 0.5: the last is one region and ends the levels.
  EXPECT_EQ(h.thresholds, (std::vector<double>{25.5, 51, 76.5, 102, 127.5}));
  EXPECT_TRUE(mergeTreeValid(h.tree));
  EXPECT_EQ(h.tree.nLeaves, 3);
  const LevelPlan plan = planLevels(h.tree, 3, 2, h.thresholds);
  EXPECT_EQ(plan.nRegions, (std::vector<int32_t>{3, 2, 2, 2, 1}));
  // clang-format off
  EXPECT_EQ(rowsOf(levelOf(h, plan, 0), 3), (Rows{{0, 0, 1},
                                                  {2, 2, 1}}));
  EXPECT_EQ(rowsOf(levelOf(h, plan, 1), 3), (Rows{{0, 0, 1},
                                                  {0, 0, 1}}));
  EXPECT_EQ(rowsOf(levelOf(h, plan, 4), 3), (Rows{{0, 0, 0},
                                                  {0, 0, 0}}));
  // clang-format on
  // With the default 51 levels, 0.2 is just level 9 (t = 10 / 51 < 0.2 < 11 / 51).
  ASSERT_EQ(readContourHierarchy(threeRegions, 51, h, level), ContourStatus::ok);
  const LevelPlan fine = planLevels(h.tree, 3, 2, h.thresholds);
  EXPECT_EQ(fine.nRegions[9], 3);
  EXPECT_EQ(fine.nRegions[10], 2);
  EXPECT_EQ(fine.nRegions.size(), 26u);  // 0.5 < 26 / 51
}

TEST(UltrametricMap, MapsThatAreNoHierarchyAreRefusedAtTheFirstOffendingLevel) {
  struct Case {
    const char* what;
    ContourMatrix ucm2;
    ContourStatus status;
    int32_t level;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // a | b at 0.6 while a, b meet through d, e once d | e (0.3) is gone.
      {"a contour inside a region", matrixOf({
           {0, 0, 0.6, 0, 0},
           {0, 0, 0.6, 0, 0},
           {0, 0, 0.6, 0, 0},
           {0, 0, 0.3, 0, 0},
           {0, 0, 0.3, 0, 0}}), ContourStatus::notUltrametric, 2},
      {"a corner alone", matrixOf({
           {0, 0,   0, 0,   0},
           {0, 0,   0, 0,   0},
           {0, 0,   0.4, 0, 0},
           {0, 0,   0, 0,   0},
           {0, 0,   0, 0,   0}}), ContourStatus::notUltrametric, 0},
      {"a pixel above a threshold", matrixOf({
           {0, 0,    0},
           {0, 0.25, 0},
           {0, 0,    0}}), ContourStatus::notUltrametric, 0},
      {"even rows", matrixOf({{0, 0, 0}, {0, 0, 0}}), ContourStatus::badSize, -1},
      {"one column", matrixOf({{0}, {0}, {0}}), ContourStatus::badSize, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContourHierarchy h;
    int32_t level = -2;
    EXPECT_EQ(readContourHierarchy(c.ucm2, 10, h, level), c.status);
    EXPECT_EQ(level, c.level);
  }
}

// Blocks of pixels as leaves, merged only with 4-adjacent blocks, so that
// every region of every level is 4-connected: written and read back, the
// contour map gives the tree's levels at the default thresholds.
TEST(UltrametricMap, ContourMapOfATreeReadsBackToItsLevels) {
  cv::RNG rng(5);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const int bw = 1 + rng.uniform(0, 4), bh = 1 + rng.uniform(0, 4);
    const int nx = 1 + rng.uniform(0, 6), ny = 1 + rng.uniform(0, 6);
    const int width = bw * nx, height = bh * ny;
    std::vector<int32_t> block(size_t(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) block[size_t(y) * width + x] = (y / bh) * nx + x / bw;
    std::vector<RegionMerge> merges;
    double h = 0;
    for (int k = 0; k < 3 * nx * ny; ++k) {
      const int32_t a = rng.uniform(0, nx * ny);
      const int32_t b = rng.uniform(0, 2) == 0 ? a + 1 : a + nx;  // east or south
      if ((b == a + 1 && b % nx == 0) || b >= nx * ny) continue;
      h = std::min(254.0, h + rng.uniform(0, 12) + (rng.uniform(0, 3) == 0 ? 0.5 : 0.0));
      merges.push_back({a, b, h, h});
    }
    const MergeTree tree = mergeTreeOf(nx * ny, merges);
    const LevelPlan plan = planLevels(tree, width, height, builderThresholds());

    ContourHierarchy read;
    int32_t level = -2;
    ASSERT_EQ(readContourHierarchy(contourMatrixOf(tree, block, width, height), 51, read, level),
              ContourStatus::ok);
    const LevelPlan readPlan = planLevels(read.tree, width, height, read.thresholds);
    ASSERT_GE(readPlan.nRegions.size(), plan.nRegions.size());
    for (int32_t l = 0; l < int32_t(plan.nRegions.size()); ++l) {
      SCOPED_TRACE(l);
      std::vector<int32_t> labelOfLeaf;
      LabelMap expected;
      leafLabels(tree, plan, l, labelOfLeaf);
      levelLabelMap(block, labelOfLeaf, expected);
      EXPECT_EQ(levelOf(read, readPlan, l), expected);
    }
  }
}

TEST(UltrametricMap, PictureHoldsTheCornerBelowAndRightOfEachPixel) {
  const std::vector<uint16_t> picture = contourPicture(threeRegions, 0.5);
  EXPECT_EQ(picture, (std::vector<uint16_t>{26214, 65535, 0, 0, 65535, 0}));
  EXPECT_EQ(contourPicture(threeRegions, 0), std::vector<uint16_t>(6, 0));
  // Read back: a contour between two pixels is the smaller corner at its ends.
  const ContourMatrix m = contourMatrixOfPicture({0.2, 0.5, 0, 0, 0.5, 0}, 3, 2);
  EXPECT_EQ(m.rows, 5);
  EXPECT_EQ(m.cols, 7);
  const auto at = [&](int r, int c) { return m.values[size_t(r) * 7 + size_t(c)]; };
  EXPECT_EQ(at(1, 4), 0.5);  // b | c: the top row has its lower corner only
  EXPECT_EQ(at(3, 4), 0.5);  // e | f: corners 0.5 and 0.5
  EXPECT_EQ(at(3, 2), 0.0);  // d | e: corners 0.2 and 0
  EXPECT_EQ(at(2, 3), 0.2);  // b | e: corners 0.2 and 0.5
  EXPECT_EQ(at(2, 2), 0.2);
  EXPECT_EQ(at(0, 4), 0.5);  // the top border's corner takes the contour below it
}

TEST(UltrametricMap, HeightsAreWrittenWhereTheDefaultLevelsCountThem) {
  for (double h : {0.0, 0.5, 4.999, 5.0, 5.0000001, 17.25, 100.0, 250.0, 254.9}) {
    SCOPED_TRACE(h);
    const double v = contourValueOfHeight(h);
    for (int32_t i = 0; i < 51; ++i)
      EXPECT_EQ(v <= double(i + 1) / 51, h < (i + 1) * 5.0) << "level " << i;
  }
  EXPECT_GT(contourValueOfHeight(255), 1.0);
}

}  // namespace

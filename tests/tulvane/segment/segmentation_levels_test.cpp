#include "tulvane/segment/segmentation_levels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "tests/tulvane/segment/map_fixtures.hpp"
#include "tests/tulvane/segment/segmentation_checks.hpp"
#include "tulvane/segment/watershed.hpp"

using namespace tulvane;

namespace {

using map_fixtures::Rows;
using map_fixtures::rowsOf;

HierarchicalSegmentation segmentMap(const cv::Mat& map) {
  std::vector<int32_t> basins;
  const int32_t n = watershedBasins(map, basins);
  return cutLevels(basins, map.cols, map.rows, n, mergeRegions(n, basinAdjacency(map, basins)));
}

TEST(SegmentationLevels, LevelsCutBelowEachThresholdAndKeepUnchangedRecords) {
  const std::vector<int32_t> basins = {0, 0, 1, 1, 2, 2, 3, 3};
  // Height 5 is not below 5: the bottom row joins at t = 10.
  const std::vector<RegionMerge> merges = {{0, 1, 3, 3}, {2, 3, 5, 5}, {0, 2, 12, 12}};
  const HierarchicalSegmentation seg = cutLevels(basins, 4, 2, 4, merges);
  EXPECT_EQ(seg.thresholds, (std::vector<int32_t>{5, 10, 15}));
  EXPECT_EQ(seg.nRegions, (std::vector<int32_t>{3, 2, 1}));
  ASSERT_EQ(seg.labelMaps.size(), 3u);
  // clang-format off
  EXPECT_EQ(rowsOf(seg.labelMaps[0], 4), (Rows{{0, 0, 0, 0},
                                               {1, 1, 2, 2}}));
  EXPECT_EQ(rowsOf(seg.labelMaps[1], 4), (Rows{{0, 0, 0, 0},
                                               {1, 1, 1, 1}}));
  EXPECT_EQ(rowsOf(seg.labelMaps[2], 4), (Rows{{0, 0, 0, 0},
                                               {0, 0, 0, 0}}));
  // clang-format on
  // The top row keeps record 0 at t = 10; the bottom row and the whole are new.
  EXPECT_EQ(seg.corr, (CorrTable{{0, 1, 2}, {0, 3}, {4}}));
  ASSERT_EQ(seg.regions.size(), 5u);
  const std::vector<Point> bottom = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
  EXPECT_EQ(seg.regions[3].regionId, 4);
  EXPECT_EQ(seg.regions[3].ptsB, bottom);
  EXPECT_EQ(seg.regions[3].ptsA, bottom);
  EXPECT_EQ(seg.regions[2].ptsB, (std::vector<Point>{{2, 1}, {3, 1}}));
  EXPECT_EQ(seg.regions[4].nPtsB, 8);
  segmentation_checks::expectConsistent(seg);
}

TEST(SegmentationLevels, BoundaryPixelsHaveAFourNeighbourOutside) {
  // A 5 x 5 region with a one-pixel region at its centre.
  std::vector<int32_t> basins(25, 0);
  basins[12] = 1;
  const HierarchicalSegmentation seg = cutLevels(basins, 5, 5, 2, {{0, 1, 100, 100}});
  ASSERT_EQ(seg.labelMaps.size(), 21u);  // t = 5 .. 100 two regions, t = 105 one
  const RegionRecord& outer = seg.regions[seg.corr[0][0]];
  EXPECT_EQ(outer.nPtsB, 24);
  // The image border's 16 pixels and the centre's four 4-neighbours; not its
  // diagonal neighbours.
  EXPECT_EQ(outer.nPtsA, 16 + 4);
  segmentation_checks::expectConsistent(seg);
}

TEST(SegmentationLevels, UniformMapIsOneLevelOfOneRegion) {
  const HierarchicalSegmentation seg = segmentMap(cv::Mat(7, 5, CV_8UC1, cv::Scalar(40)));
  EXPECT_EQ(seg.thresholds, (std::vector<int32_t>{5}));
  EXPECT_EQ(seg.nRegions, (std::vector<int32_t>{1}));
  ASSERT_EQ(seg.regions.size(), 1u);
  EXPECT_EQ(seg.regions[0].nPtsB, 35);
  EXPECT_EQ(seg.regions[0].nPtsA, 20);
  segmentation_checks::expectConsistent(seg);
}

TEST(SegmentationLevels, BoundaryAt255KeepsTwoRegionsOnAll51Levels) {
  // Two flat halves and a full-strength ridge: no merge is below 255.
  // clang-format off
  const cv::Mat map = map_fixtures::mapOf({{0, 0, 255, 0, 0},
                                           {0, 0, 255, 0, 0}});
  // clang-format on
  const HierarchicalSegmentation seg = segmentMap(map);
  ASSERT_EQ(seg.labelMaps.size(), 51u);
  EXPECT_EQ(seg.thresholds.back(), 255);
  EXPECT_EQ(seg.nRegions.back(), 2);
  EXPECT_EQ(seg.regions.size(), 2u);  // neither region ever changes
  segmentation_checks::expectConsistent(seg);
}

TEST(SegmentationLevels, RandomAndSmoothMapsGiveConsistentLevels) {
  uint64_t seed = 500;
  for (const map_fixtures::MapCase& c : map_fixtures::mapCases()) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " values 0.." +
                 std::to_string(c.maxValue));
    segmentation_checks::expectConsistent(
        segmentMap(map_fixtures::randomMap(c.width, c.height, c.maxValue, seed++)));
  }
  // Smooth maps have fewer, larger basins and deeper hierarchies.
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("smooth " + std::to_string(k));
    cv::Mat map = map_fixtures::randomMap(40 + k, 30 - k, 255, seed++), smooth;
    cv::GaussianBlur(map, smooth, cv::Size(7, 7), 2.0);
    cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
    segmentation_checks::expectConsistent(segmentMap(smooth));
  }
}

}  // namespace

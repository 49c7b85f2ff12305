#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tulvane/hierarchy/segmentation/region_contours.hpp"

namespace {

using fixtures::flattenRows;
using fixtures::LabelRows;
using Pair = std::array<int32_t, 2>;

struct Extracted {
  ExtractStatus status;
  LevelEdges level;
};

// Extracts the edges of a 0-based map written as rows, with `nRegions` regions.
Extracted extract(const LabelRows& rows, int32_t nRegions, int32_t maxEdges = maxNEdges) {
  Extracted out;
  out.status = extractEdges(flattenRows(rows), nRegions, int32_t(rows[0].size()),
                            int32_t(rows.size()), out.level, maxEdges);
  return out;
}

// Region 0 below a top row split between regions 1 and 2. Region 0's contour
// starts at (0, 1), in the middle of its border with region 1, runs down,
// along the bottom, up and back along the top: (0,1) (0,2) (0,3) (1,3) (2,3)
// (3,3) (4,3) (4,2) (4,1) (3,1) (2,1) (1,1). Pixel (3, 1) touches regions 1
// and 2.
const LabelRows midBorderStart = {
    {1, 1, 1, 2, 2},
    {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0},
};

TEST(ExtractEdges, OneRegionHasNoEdges) {
  const Extracted e = extract({{0, 0, 0}, {0, 0, 0}}, 1);
  ASSERT_EQ(e.status, ExtractStatus::ok);
  EXPECT_EQ(e.level.numEdges, 0);
  EXPECT_TRUE(e.level.edges.empty());
  EXPECT_TRUE(e.level.edgeLens.empty());
  EXPECT_TRUE(e.level.edgeRegions.empty());
}

TEST(ExtractEdges, TwoHalvesGiveOneEdgeOnRegionZerosSide) {
  // Region 0's contour: (0,0) (0,1) (0,2) (1,2) (1,1) (1,0); its right column
  // touches region 1.
  const Extracted e = extract({{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}, 2);
  ASSERT_EQ(e.status, ExtractStatus::ok);
  ASSERT_EQ(e.level.numEdges, 1);
  EXPECT_EQ(e.level.edges[0], (std::vector<Point>{{1, 2}, {1, 1}, {1, 0}}));
  EXPECT_EQ(e.level.edgeLens, (std::vector<int32_t>{3}));
  EXPECT_EQ(e.level.edgeRegions, (std::vector<Pair>{{0, 1}}));
}

TEST(ExtractEdges, SquareInAHoleGivesItsWholeContourAsOneEdge) {
  // Region 0's outer contour runs along the image border, two pixels away
  // from the square, so the edge comes from the square's own contour.
  const Extracted e = extract(
      {
          {0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0},
          {0, 0, 1, 1, 1, 0, 0},
          {0, 0, 1, 1, 1, 0, 0},
          {0, 0, 1, 1, 1, 0, 0},
          {0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0},
      },
      2);
  ASSERT_EQ(e.status, ExtractStatus::ok);
  ASSERT_EQ(e.level.numEdges, 1);
  EXPECT_EQ(e.level.edges[0], (std::vector<Point>{{2, 2}, {2, 3}, {2, 4}, {3, 4}, {4, 4},
                                                  {4, 3}, {4, 2}, {3, 2}}));
  EXPECT_EQ(e.level.edgeLens, (std::vector<int32_t>{8}));
  EXPECT_EQ(e.level.edgeRegions, (std::vector<Pair>{{0, 1}}));
}

TEST(ExtractEdges, RunsSplitAtTheContourStartAreJoinedThroughTheMergeBuffer) {
  const Extracted e = extract(midBorderStart, 3);
  ASSERT_EQ(e.status, ExtractStatus::ok);
  ASSERT_EQ(e.level.numEdges, 3);
  // Pair (0, 1): runs (0,1) and (3,1) (2,1) (1,1); (0,1) and (1,1) are
  // neighbours, so the later run comes first in the joined edge.
  EXPECT_EQ(e.level.edges[0], (std::vector<Point>{{3, 1}, {2, 1}, {1, 1}, {0, 1}}));
  // Pair (0, 2): (3, 1) touches region 2 too but is taken; only (4, 1) is left.
  EXPECT_EQ(e.level.edges[1], (std::vector<Point>{{4, 1}}));
  // Pair (1, 2): region 1's contour (0,0) (1,0) (2,0) (1,0) meets region 2 at (2, 0).
  EXPECT_EQ(e.level.edges[2], (std::vector<Point>{{2, 0}}));
  EXPECT_EQ(e.level.edgeLens, (std::vector<int32_t>{4, 1, 1}));
  EXPECT_EQ(e.level.edgeRegions, (std::vector<Pair>{{0, 1}, {0, 2}, {1, 2}}));
}

TEST(ExtractEdges, TwoSeparateStretchesGiveTwoEdgesEarlierFirst) {
  // Region 0's contour: (0,0) (0,1) (1,1) (2,2) (3,2) (4,2) (5,1) (6,1) (6,0)
  // (5,0) ... (1,0); (3, 2) touches no pixel of region 1 and splits the runs,
  // whose ends (0, 1) and (6, 1) are no neighbours.
  const Extracted e = extract(
      {
          {0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0},
          {1, 1, 0, 0, 0, 1, 1},
      },
      2);
  ASSERT_EQ(e.status, ExtractStatus::ok);
  ASSERT_EQ(e.level.numEdges, 2);
  EXPECT_EQ(e.level.edges[0], (std::vector<Point>{{0, 1}, {1, 1}, {2, 2}}));
  EXPECT_EQ(e.level.edges[1], (std::vector<Point>{{4, 2}, {5, 1}, {6, 1}}));
  EXPECT_EQ(e.level.edgeRegions, (std::vector<Pair>{{0, 1}, {0, 1}}));
}

TEST(ExtractEdges, EdgeLimitCountsRunsAsTheyBegin) {
  // The mid-border level ends with 3 edges; pair (0, 1) begins 2 runs before
  // they are joined into one.
  struct Case { int32_t maxEdges; ExtractStatus expected; };
  const Case cases[] = {
      {1, ExtractStatus::tooManyEdges},  // pair (0, 1)'s second run, though it would be joined
      {2, ExtractStatus::tooManyEdges},  // pair (1, 2)'s edge is the third
      {3, ExtractStatus::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxEdges);
    EXPECT_EQ(extract(midBorderStart, 3, c.maxEdges).status, c.expected);
  }
}

// Properties every level's edges have, checked on random maps: tables of one
// length, edges of at least one point forming 8-connected chains of pixels of
// the pair that touch the other region, no pixel in two edges, pairs in order.
TEST(ExtractEdges, RandomMapsGiveConsistentEdgeTables) {
  std::mt19937 generator(5);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const int32_t w = 2 + int32_t(generator() % 10), h = 2 + int32_t(generator() % 10);
    const int32_t n = 1 + int32_t(generator() % 5);
    LabelMap labels(size_t(w * h));
    // Blocks of two pixels make longer runs than single pixels would.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        labels[size_t(y * w + x)] = x % 2 == 0 ? int32_t(generator() % uint32_t(n))
                                               : labels[size_t(y * w + x - 1)];
    LevelEdges level;
    ASSERT_EQ(extractEdges(labels, n, w, h, level), ExtractStatus::ok);
    const size_t count = size_t(level.numEdges);
    ASSERT_EQ(level.edges.size(), count);
    ASSERT_EQ(level.edgeLens.size(), count);
    ASSERT_EQ(level.edgeRegions.size(), count);
    std::vector<int> taken(size_t(w * h), 0);
    for (size_t e = 0; e < count; ++e) {
      const auto [i, j] = level.edgeRegions[e];
      EXPECT_LT(i, j);
      if (e > 0) {
        EXPECT_LE(level.edgeRegions[e - 1], level.edgeRegions[e]);
      }
      ASSERT_GE(level.edgeLens[e], 1);
      ASSERT_EQ(level.edges[e].size(), size_t(level.edgeLens[e]));
      for (size_t k = 0; k < level.edges[e].size(); ++k) {
        const Point p = level.edges[e][k];
        const int32_t l = labels[size_t(p.y * w + p.x)];
        ASSERT_TRUE(l == i || l == j);
        EXPECT_EQ(touchesRegion(p.x, p.y, l == i ? j : i, labels, w, h), 1);
        EXPECT_EQ(taken[size_t(p.y * w + p.x)]++, 0) << p.x << "," << p.y;
        if (k > 0) {
          const Point q = level.edges[e][k - 1];
          EXPECT_EQ(pointsAdjacent(q.x, q.y, p.x, p.y), 1);
        }
      }
    }
  }
}

}  // namespace

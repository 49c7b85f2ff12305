#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/segmentation/segmentation_files.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tulvane/hierarchy/segmentation/region_contours.hpp"

using namespace tulvane;

namespace {

using fixtures::flattenRows;
using fixtures::LabelRows;
using Pair = std::array<int32_t, 2>;

struct Extracted {
  ExtractStatus status;
  LevelEdges level;
};

// Both extractions of one map: status and, on ok, every table equal.
void expectSameExtraction(const LabelMap& labels, int32_t nRegions, int32_t width, int32_t height,
                          int32_t maxEdges, ExtractStatus& status, LevelEdges& level) {
  LevelEdges plain;
  const ExtractStatus plainStatus =
      extractEdgesReference(labels, nRegions, width, height, plain, maxEdges);
  status = extractEdges(labels, nRegions, width, height, level, maxEdges);
  ASSERT_EQ(status, plainStatus);
  if (status != ExtractStatus::ok) return;
  ASSERT_EQ(level.numEdges, plain.numEdges);
  EXPECT_EQ(level.edges, plain.edges);
  EXPECT_EQ(level.edgeLens, plain.edgeLens);
  EXPECT_EQ(level.edgeRegions, plain.edgeRegions);
}

// Extracts the edges of a 0-based map written as rows, with `nRegions` regions
// (checked against the plain extraction).
Extracted extract(const LabelRows& rows, int32_t nRegions, int32_t maxEdges = maxNEdges) {
  Extracted out;
  expectSameExtraction(flattenRows(rows), nRegions, int32_t(rows[0].size()), int32_t(rows.size()),
                       maxEdges, out.status, out.level);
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
  // clang-format off
  const Extracted e = extract({{0, 0, 0},
                               {0, 0, 0}}, 1);
  // clang-format on
  ASSERT_EQ(e.status, ExtractStatus::ok);
  EXPECT_EQ(e.level.numEdges, 0);
  EXPECT_TRUE(e.level.edges.empty());
  EXPECT_TRUE(e.level.edgeLens.empty());
  EXPECT_TRUE(e.level.edgeRegions.empty());
}

TEST(ExtractEdges, TwoHalvesGiveOneEdgeOnRegionZerosSide) {
  // Region 0's contour: (0,0) (0,1) (0,2) (1,2) (1,1) (1,0); its right column
  // touches region 1.
  // clang-format off
  const Extracted e = extract({{0, 0, 1, 1},
                               {0, 0, 1, 1},
                               {0, 0, 1, 1}}, 2);
  // clang-format on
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
  EXPECT_EQ(e.level.edges[0],
            (std::vector<Point>{{2, 2}, {2, 3}, {2, 4}, {3, 4}, {4, 4}, {4, 3}, {4, 2}, {3, 2}}));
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
  struct Case {
    int32_t maxEdges;
    ExtractStatus expected;
  };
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
        labels[size_t(y * w + x)] =
            x % 2 == 0 ? int32_t(generator() % uint32_t(n)) : labels[size_t(y * w + x - 1)];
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

// ---- against the plain extraction ------------------------------------------------

std::mt19937 generator(20261221);
int32_t draw(int32_t n) { return int32_t(generator() % uint32_t(n)); }

// Nearest-seed cells of `n` seeds, then one label per region of a coarser
// level merged at random: fragmented regions when `scatter` pixels per
// hundred are given a random label, holes where a cell swallows its
// neighbours' neighbours.
LabelMap randomCells(int32_t w, int32_t h, int32_t n, int32_t scatter) {
  std::vector<Point> seeds(static_cast<size_t>(n));
  for (Point& p : seeds) p = {draw(w), draw(h)};
  LabelMap labels(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int64_t best = -1;
      for (int32_t s = 0; s < n; ++s) {
        const int64_t dx = seeds[size_t(s)].x - x, dy = seeds[size_t(s)].y - y;
        if (best < 0 || dx * dx + dy * dy < best) {
          best = dx * dx + dy * dy;
          labels[size_t(y * w + x)] = s;
        }
      }
      if (draw(100) < scatter) labels[size_t(y * w + x)] = draw(n);
    }
  return labels;
}

TEST(ExtractEdges, SameEdgesAsThePlainExtractionOnRandomMaps) {
  struct Case {
    int32_t w, h, n, scatter;
  };
  const Case cases[] = {
      {1, 1, 1, 0},    {1, 12, 3, 0},    {12, 1, 4, 20},  {2, 2, 4, 0},
      {5, 7, 3, 30},   {16, 16, 12, 0},  {16, 16, 12, 5}, {31, 17, 20, 2},
      {33, 40, 60, 0}, {64, 32, 40, 10}, {6, 5, 30, 100},  // every pixel random: fragmented and
                                                           // one-pixel regions
  };
  for (const Case& c : cases) {
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n " << c.n << " scatter "
                                      << c.scatter << " #" << trial);
      const LabelMap labels = randomCells(c.w, c.h, c.n, c.scatter);
      ExtractStatus status;
      LevelEdges level;
      expectSameExtraction(labels, c.n, c.w, c.h, maxNEdges, status, level);
      // A limit somewhere inside the level stops both at the same run.
      if (level.numEdges > 1)
        expectSameExtraction(labels, c.n, c.w, c.h, draw(level.numEdges), status, level);
    }
  }
}

TEST(ExtractEdges, OneRegionPerPixelGivesTheSameEdges) {
  for (const auto& [w, h] : {std::pair<int32_t, int32_t>{1, 1}, {3, 1}, {4, 4}, {7, 5}, {9, 8}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    LabelMap labels(size_t(w) * size_t(h));
    for (size_t k = 0; k < labels.size(); ++k) labels[k] = int32_t(k);
    std::shuffle(labels.begin(), labels.end(), generator);
    ExtractStatus status;
    LevelEdges level;
    expectSameExtraction(labels, w * h, w, h, maxNEdges, status, level);
  }
}

TEST(ExtractEdges, LabelsNoPixelCarriesChangeNothing) {
  // Two regions used, many more announced; labels from the middle of the range.
  const int32_t w = 40, h = 30;
  LabelMap labels(size_t(w * h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) labels[size_t(y * w + x)] = x < 13 + y / 3 ? 0 : 1;
  LevelEdges two;
  ASSERT_EQ(extractEdges(labels, 2, w, h, two), ExtractStatus::ok);
  ASSERT_GE(two.numEdges, 1);
  LabelMap shifted = labels;
  for (int32_t& l : shifted) l = l == 0 ? 17 : 1000;
  for (const int32_t announced : {1001, 1200, w * h}) {
    SCOPED_TRACE(announced);
    ExtractStatus status;
    LevelEdges many;
    expectSameExtraction(shifted, announced, w, h, maxNEdges, status, many);
    ASSERT_EQ(many.numEdges, two.numEdges);
    EXPECT_EQ(many.edges, two.edges);
    for (size_t e = 0; e < many.edgeRegions.size(); ++e)
      EXPECT_EQ(many.edgeRegions[e], (Pair{17, 1000}));
  }
}

// Every level of the bundled segmentation of "coffee" (240 x 160, 50 levels).
TEST(ExtractEdges, SameEdgesAsThePlainExtractionOnTheBundledSample) {
  const std::string dir = std::string(SAMPLES_DIR) + "/segmentations/labels/coffee/coffee_";
  int32_t levels = 0, edges = 0;
  for (int32_t t = 5; t <= 255; t += 5) {
    SCOPED_TRACE(t);
    std::ifstream in(dir + std::to_string(t) + ".label", std::ios::binary);
    LabelMap labels;
    int32_t width = 0, height = 0, nRegions = 0;
    ASSERT_EQ(readLabels(in, labels, width, height, nRegions), ReadStatus::ok);
    if (nRegions == 1) break;
    ExtractStatus status;
    LevelEdges level;
    expectSameExtraction(labels, nRegions, width, height, maxNEdges, status, level);
    ASSERT_EQ(status, ExtractStatus::ok);
    ++levels;
    edges += level.numEdges;
  }
  EXPECT_EQ(levels, 50);
  EXPECT_GT(edges, 1000);
}

}  // namespace

namespace {

// The 0-based maps of every level of a set with most regions in level 0.
struct CellLevels {
  int32_t width = 0, height = 0;
  std::vector<LabelMap> maps;
  std::vector<int32_t> nRegions;
};

CellLevels cellLevels(uint32_t seed, int32_t width, int32_t height, int32_t cell, double share) {
  const fixtures::SegmentationSet set =
      fixtures::cellSegmentationSet(seed, width, height, cell, share, "img");
  CellLevels levels{width, height, {}, {}};
  for (const fixtures::LevelFixture& level : set.levels) {
    LabelMap map = flattenRows(level.rows);
    for (int32_t& label : map) --label;
    levels.maps.push_back(std::move(map));
    levels.nRegions.push_back(level.nRegions);
  }
  return levels;
}

}  // namespace

// The index, contours, contacts and edges on several threads are those of
// one, on maps large enough to be cut into many pieces (by rows and by
// regions) and on awkward ones; also with a cap that a level reaches.
TEST(ExtractEdges, SameEdgesOnEveryNumberOfThreads) {
  const struct {
    uint32_t seed;
    int32_t width, height, cell;
  } cases[] = {{51, 1500, 130, 4}, {52, 129, 1031, 5}, {53, 1, 30000, 2},
               {54, 30000, 1, 2},  {55, 2, 2, 1},      {56, 90, 90, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const CellLevels levels = cellLevels(c.seed, c.width, c.height, c.cell, 0.05);
    for (size_t l = 0; l < levels.maps.size() && l < 2; ++l) {
      SCOPED_TRACE("level " + std::to_string(l));
      const LabelMap& map = levels.maps[l];
      const int32_t n = levels.nRegions[l];
      const LabelIndex index = indexLabels(map, n, c.width, c.height);
      const std::vector<std::vector<Point>> contours = indexedContours(index);
      const ContourContacts contacts = contourContacts(index, contours);
      LevelEdges one;
      ASSERT_EQ(extractEdges(map, n, c.width, c.height, one), ExtractStatus::ok);
      for (int32_t threads : {2, 3, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const LabelIndex many = indexLabels(map, n, c.width, c.height, threads);
        EXPECT_EQ(many.labels, index.labels);
        EXPECT_TRUE(many.regionAt == index.regionAt);
        ASSERT_EQ(many.boxes.size(), index.boxes.size());
        for (size_t k = 0; k < many.boxes.size(); ++k) {
          const PixelBox &a = many.boxes[k], &b = index.boxes[k];
          ASSERT_TRUE(a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1) << k;
        }
        EXPECT_TRUE(indexedContours(index, threads) == contours);
        const ContourContacts manyContacts = contourContacts(index, contours, threads);
        EXPECT_EQ(manyContacts.first, contacts.first);
        EXPECT_TRUE(manyContacts.contacts == contacts.contacts);
        LevelEdges edges;
        ASSERT_EQ(extractEdges(map, n, c.width, c.height, edges, maxNEdges, threads),
                  ExtractStatus::ok);
        EXPECT_EQ(edges.numEdges, one.numEdges);
        EXPECT_EQ(edges.edgeLens, one.edgeLens);
        EXPECT_EQ(edges.edgeRegions, one.edgeRegions);
        EXPECT_TRUE(edges.edges == one.edges);
        // A cap one below the count fails on every count of threads.
        if (one.numEdges > 0) {
          EXPECT_EQ(extractEdges(map, n, c.width, c.height, edges, one.numEdges - 1, threads),
                    ExtractStatus::tooManyEdges);
        }
      }
    }
  }
}

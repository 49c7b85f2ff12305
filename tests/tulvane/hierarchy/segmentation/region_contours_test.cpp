#include "tulvane/hierarchy/segmentation/region_contours.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formats/segmentation/segmentation_files.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"

using namespace tulvane;

namespace {

using fixtures::flattenRows;

// Fixed seed: the random maps are the same on every run.
std::mt19937 generator(20261221);
int32_t draw(int32_t n) { return int32_t(generator() % uint32_t(n)); }
using fixtures::LabelRows;

// A 0-based label map written as rows in image layout.
struct Map {
  LabelMap labels;
  int32_t width;
  int32_t height;
};

Map makeMap(const LabelRows& rows) {
  return Map{flattenRows(rows), int32_t(rows[0].size()), int32_t(rows.size())};
}

// The contour traced on the whole image, checked against the one traced on
// the region's box.
std::vector<Point> contourOf(const Map& m, int32_t label) {
  int32_t n = -1;
  std::vector<Point> c = regionContourReference(m.labels, label, m.width, m.height, n);
  EXPECT_EQ(n, int32_t(c.size()));
  const LabelIndex index = indexLabels(m.labels, std::max(label + 1, 1), m.width, m.height);
  int32_t fastN = -1;
  EXPECT_EQ(regionContour(index, label, fastN), c);
  EXPECT_EQ(fastN, n);
  return c;
}

std::set<std::pair<int32_t, int32_t>> asSet(const std::vector<Point>& pts) {
  std::set<std::pair<int32_t, int32_t>> s;
  for (const Point& p : pts) s.insert({p.x, p.y});
  return s;
}

// ---- regionContour ------------------------------------------------------------

TEST(RegionContour, FollowsTheRectangleBorderDownTheLeftSideFirst) {
  const Map m = makeMap({
      {0, 0, 0, 0, 0},
      {0, 1, 1, 1, 0},
      {0, 1, 1, 1, 0},
      {0, 1, 1, 1, 0},
      {0, 0, 0, 0, 0},
  });
  // The tracer starts at the first region pixel in raster order and turns
  // counter-clockwise on screen; the centre (2, 2) is no border pixel.
  const std::vector<Point> expected = {{1, 1}, {1, 2}, {1, 3}, {2, 3},
                                       {3, 3}, {3, 2}, {3, 1}, {2, 1}};
  EXPECT_EQ(contourOf(m, 1), expected);
}

TEST(RegionContour, TracesPixelsOnTheImageBorder) {
  const Map m = makeMap({
      {0, 0, 1},
      {0, 0, 1},
  });
  EXPECT_EQ(contourOf(m, 0), (std::vector<Point>{{0, 0}, {0, 1}, {1, 1}, {1, 0}}));
  EXPECT_EQ(contourOf(m, 1), (std::vector<Point>{{2, 0}, {2, 1}}));
}

TEST(RegionContour, ALineIsWalkedThereAndBack) {
  const Map m = makeMap({
      {1, 1, 1, 0},
      {0, 0, 0, 0},
  });
  EXPECT_EQ(contourOf(m, 1), (std::vector<Point>{{0, 0}, {1, 0}, {2, 0}, {1, 0}}));
}

TEST(RegionContour, ALabelNoPixelCarriesHasNoPoints) {
  // clang-format off
  const Map m = makeMap({{0, 0},
                         {0, 2}});
  // clang-format on
  EXPECT_TRUE(contourOf(m, 1).empty());
  EXPECT_TRUE(contourOf(m, 7).empty());
}

TEST(RegionContour, HolesAreNotPartOfTheOuterContour) {
  const Map m = makeMap({
      {0, 0, 0, 0, 0},
      {0, 1, 1, 1, 0},
      {0, 1, 1, 1, 0},
      {0, 1, 1, 1, 0},
      {0, 0, 0, 0, 0},
  });
  const auto outer = asSet(contourOf(m, 0));
  EXPECT_EQ(outer.size(), 16u);
  for (const auto& p : outer)
    EXPECT_TRUE(p.first == 0 || p.first == 4 || p.second == 0 || p.second == 4);
}

TEST(RegionContour, ARegionOfTwoComponentsGivesTheBorderOfOneOfThem) {
  const Map m = makeMap({
      {1, 1, 0, 0, 0},
      {1, 1, 0, 0, 0},
      {0, 0, 0, 1, 0},
  });
  const auto pts = asSet(contourOf(m, 1));
  const std::set<std::pair<int32_t, int32_t>> square = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const std::set<std::pair<int32_t, int32_t>> dot = {{3, 2}};
  EXPECT_TRUE(pts == square || pts == dot);
}

// On maps of random labels every contour point is a pixel of the region with
// a 4-neighbour outside it (or on the image border), and consecutive points
// are neighbours.
TEST(RegionContour, PointsAreBorderPixelsInNeighbourOrderOnRandomMaps) {
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const int32_t w = 3 + draw(9), h = 3 + draw(9), n = 1 + draw(4);
    Map m{LabelMap(size_t(w * h)), w, h};
    for (int32_t& l : m.labels) l = draw(n);
    auto label = [&](int32_t x, int32_t y) {
      return x < 0 || y < 0 || x >= w || y >= h ? -1 : m.labels[size_t(y * w + x)];
    };
    for (int32_t r = 0; r < n; ++r) {
      const std::vector<Point> c = contourOf(m, r);
      const bool present = std::count(m.labels.begin(), m.labels.end(), r) > 0;
      EXPECT_EQ(c.empty(), !present);
      for (size_t k = 0; k < c.size(); ++k) {
        const Point p = c[k];
        ASSERT_EQ(label(p.x, p.y), r);
        EXPECT_TRUE(label(p.x - 1, p.y) != r || label(p.x + 1, p.y) != r ||
                    label(p.x, p.y - 1) != r || label(p.x, p.y + 1) != r);
        if (k > 0) {
          EXPECT_EQ(pointsAdjacent(c[k - 1].x, c[k - 1].y, p.x, p.y), 1);
        }
      }
    }
  }
}

// ---- touchesRegion --------------------------------------------------------------

// Whether a pixel of `label` lies within one step of (x, y), the pixel itself excluded.
int32_t touchesSlow(const Map& m, int32_t x, int32_t y, int32_t label) {
  for (int32_t ny = 0; ny < m.height; ++ny)
    for (int32_t nx = 0; nx < m.width; ++nx)
      if ((nx != x || ny != y) && std::abs(nx - x) <= 1 && std::abs(ny - y) <= 1 &&
          m.labels[size_t(ny * m.width + nx)] == label)
        return 1;
  return 0;
}

TEST(TouchesRegion, LooksAtExactlyTheNeighboursThatExist) {
  // One marked pixel moved over the whole map: every pixel sees it exactly
  // when it is one of its existing neighbours, corners and edges included.
  const int32_t w = 4, h = 3;
  for (int32_t at = 0; at < w * h; ++at) {
    Map m{LabelMap(size_t(w * h), 0), w, h};
    m.labels[size_t(at)] = 1;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        SCOPED_TRACE(testing::Message() << "mark " << at << " pixel " << x << "," << y);
        EXPECT_EQ(touchesRegion(x, y, 1, m.labels, w, h), touchesSlow(m, x, y, 1));
      }
  }
}

TEST(TouchesRegion, CornersSeeOnlyTheirThreeNeighbours) {
  const Map m = makeMap({
      {0, 1, 2},
      {3, 4, 5},
      {6, 7, 8},
  });
  struct Case {
    int32_t x, y, label, expected;
  };
  const Case cases[] = {
      {0, 0, 1, 1}, {0, 0, 4, 1}, {0, 0, 3, 1}, {0, 0, 0, 0}, {0, 0, 2, 0},
      {0, 0, 8, 0}, {2, 2, 7, 1}, {2, 2, 4, 1}, {2, 2, 5, 1}, {2, 2, 8, 0},
      {2, 2, 6, 0}, {2, 2, 0, 0}, {1, 1, 4, 0},  // only itself carries the label
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " label " << c.label);
    EXPECT_EQ(touchesRegion(c.x, c.y, c.label, m.labels, m.width, m.height), c.expected);
  }
}

// ---- pointsAdjacent ---------------------------------------------------------------

TEST(PointsAdjacent, EightNeighboursOnly) {
  struct Case {
    int32_t x1, y1, x2, y2, expected;
  };
  const Case cases[] = {
      {5, 5, 6, 6, 1}, {5, 5, 5, 5, 0}, {5, 5, 7, 5, 0},   {5, 5, 6, 5, 1}, {5, 5, 5, 6, 1},
      {5, 5, 4, 6, 1}, {5, 5, 4, 5, 1}, {5, 5, 4, 4, 1},   {5, 5, 5, 4, 1}, {5, 5, 6, 4, 1},
      {5, 5, 5, 7, 0}, {5, 5, 3, 3, 0}, {0, 0, -1, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2);
    EXPECT_EQ(pointsAdjacent(c.x1, c.y1, c.x2, c.y2), c.expected);
  }
}

// ---- regionAdjacency --------------------------------------------------------------

// The adjacent pairs, in pair order, marked in a matrix.
std::vector<RegionPair> pairsOf(const std::vector<int32_t>& matrix, int32_t n) {
  std::vector<RegionPair> pairs;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j)
      if (matrix[size_t(i) * size_t(n) + size_t(j)] != 0) pairs.push_back({i, j});
  return pairs;
}

// The adjacent pairs from the index's contours.
std::vector<RegionPair> fastPairsOf(const Map& m, int32_t n) {
  const LabelIndex index = indexLabels(m.labels, n, m.width, m.height);
  std::vector<std::vector<Point>> contours(index.labels.size());
  for (size_t k = 0; k < contours.size(); ++k) {
    int32_t count = 0;
    contours[k] = regionContour(index, index.labels[k], count);
  }
  return regionAdjacency(index, contours);
}

// The adjacency matrix, checked against the pairs found from neighbour lists.
std::vector<int32_t> adjacencyOf(const Map& m, int32_t n) {
  std::vector<std::vector<Point>> contours(static_cast<size_t>(n));
  std::vector<int32_t> counts(static_cast<size_t>(n));
  for (int32_t r = 0; r < n; ++r)
    contours[size_t(r)] = regionContourReference(m.labels, r, m.width, m.height, counts[size_t(r)]);
  std::vector<int32_t> matrix =
      regionAdjacencyReference(contours, counts, m.labels, n, m.width, m.height);
  EXPECT_EQ(fastPairsOf(m, n), pairsOf(matrix, n));
  return matrix;
}

TEST(RegionAdjacency, EnclosedRegionIsFoundFromItsOwnContour) {
  const Map m = makeMap({
      {0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0},
      {0, 0, 1, 1, 1, 0, 0},
      {0, 0, 1, 1, 1, 0, 0},
      {0, 0, 1, 1, 1, 0, 0},
      {0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0},
  });
  EXPECT_EQ(adjacencyOf(m, 2), (std::vector<int32_t>{0, 1, 1, 0}));
}

TEST(RegionAdjacency, UnusedLabelIsAdjacentToNothing) {
  const Map m = makeMap({
      {0, 0, 2},
      {0, 2, 2},
  });
  EXPECT_EQ(adjacencyOf(m, 3), (std::vector<int32_t>{0, 0, 1, 0, 0, 0, 1, 0, 0}));
}

TEST(RegionAdjacency, SecondComponentCountsOnlyThroughItsNeighboursContours) {
  // Label 1 has two components: the square (on the left) and a dot at (6, 1)
  // next to region 2. The tracer returns one component's contour; either way
  // region 2, whose contour runs beside the dot, is found adjacent to 1.
  const Map m = makeMap({
      {1, 1, 0, 0, 0, 2, 2},
      {1, 1, 0, 0, 0, 2, 1},
      {0, 0, 0, 0, 0, 2, 2},
  });
  const std::vector<int32_t> a = adjacencyOf(m, 3);
  EXPECT_EQ(a[0 * 3 + 1], 1);
  EXPECT_EQ(a[1 * 3 + 2], 1);
  EXPECT_EQ(a[0 * 3 + 2], 1);
}

TEST(RegionAdjacency, SymmetricWithZeroDiagonalAndOnlyTrueContacts) {
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    const int32_t w = 3 + draw(8), h = 3 + draw(8), n = 2 + draw(5);
    Map m{LabelMap(size_t(w * h)), w, h};
    for (int32_t& l : m.labels) l = draw(n);
    const std::vector<int32_t> a = adjacencyOf(m, n);
    ASSERT_EQ(a.size(), size_t(n * n));
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(a[size_t(i * n + i)], 0);
      for (int32_t j = 0; j < n; ++j) {
        EXPECT_EQ(a[size_t(i * n + j)], a[size_t(j * n + i)]);
        if (i == j || a[size_t(i * n + j)] == 0) continue;
        // Marked adjacent: some pixel of i has a neighbour of j.
        bool contact = false;
        for (int32_t y = 0; y < h && !contact; ++y)
          for (int32_t x = 0; x < w && !contact; ++x)
            contact = m.labels[size_t(y * w + x)] == i && touchesSlow(m, x, y, j);
        EXPECT_TRUE(contact) << i << " " << j;
      }
    }
  }
}

// ---- the box tracing and the neighbour lists against the plain versions ----------

// Random maps of the kinds that try the box tracing and the neighbour lists:
// scattered pixels (fragmented regions, one-pixel regions), rectangles painted
// over each other (holes, regions enclosed by others, regions on every border
// and corner), one region per pixel, and labels no pixel carries or outside
// 0..n-1.
struct MapKind {
  const char* name;
  Map (*make)(int32_t w, int32_t h, int32_t& n);
};

Map scattered(int32_t w, int32_t h, int32_t& n) {
  n = 1 + draw(6);
  Map m{LabelMap(size_t(w) * size_t(h)), w, h};
  for (int32_t& l : m.labels) l = draw(n);
  return m;
}

Map rectangles(int32_t w, int32_t h, int32_t& n) {
  n = 2 + draw(12);
  Map m{LabelMap(size_t(w) * size_t(h), 0), w, h};
  for (int32_t r = 0; r < 3 * n; ++r) {
    const int32_t x0 = draw(w), y0 = draw(h);
    const int32_t x1 = x0 + draw(w - x0), y1 = y0 + draw(h - y0);
    const int32_t l = draw(n);
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) m.labels[size_t(y * w + x)] = l;
  }
  return m;
}

Map onePerPixel(int32_t w, int32_t h, int32_t& n) {
  n = w * h;
  Map m{LabelMap(size_t(n)), w, h};
  for (int32_t k = 0; k < n; ++k) m.labels[size_t(k)] = k;
  std::shuffle(m.labels.begin(), m.labels.end(), generator);
  return m;
}

Map sparseAndOutside(int32_t w, int32_t h, int32_t& n) {
  // Labels 0..2 * n + 1 drawn, only 0..n-1 of them regions; many unused.
  n = 3 + draw(40);
  Map m{LabelMap(size_t(w) * size_t(h)), w, h};
  const int32_t used[] = {1, n / 2, n - 1, n, n + 5, -1};
  for (int32_t& l : m.labels) l = used[draw(6)];
  for (int32_t y = 0; y < h; ++y)  // runs of one label, so regions have an inside
    for (int32_t x = 1; x < w; ++x)
      if (draw(3) != 0) m.labels[size_t(y * w + x)] = m.labels[size_t(y * w + x - 1)];
  return m;
}

const MapKind mapKinds[] = {
    {"scattered", scattered},
    {"rectangles", rectangles},
    {"one per pixel", onePerPixel},
    {"sparse and outside", sparseAndOutside},
};

// Sizes with one row or column, odd sizes and powers of two.
const std::pair<int32_t, int32_t> mapSizes[] = {{1, 1}, {1, 7},  {9, 1},  {2, 2},   {3, 5},
                                                {8, 8}, {7, 13}, {16, 9}, {31, 17}, {32, 32}};

TEST(RegionContour, BoxTracingGivesTheWholeImageContourOnRandomMaps) {
  for (const MapKind& kind : mapKinds) {
    for (const auto& [w, h] : mapSizes) {
      for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(testing::Message() << kind.name << " " << w << "x" << h << " #" << trial);
        int32_t n = 0;
        const Map m = kind.make(w, h, n);
        const LabelIndex index = indexLabels(m.labels, n, w, h);
        for (int32_t label = -1; label <= n + 1; ++label) {
          SCOPED_TRACE(label);
          int32_t fastN = -1, plainN = -1;
          const std::vector<Point> fast = regionContour(index, label, fastN);
          const std::vector<Point> plain =
              label >= 0 && label < n ? regionContourReference(m.labels, label, w, h, plainN)
                                      : std::vector<Point>();
          if (!(label >= 0 && label < n)) plainN = 0;
          ASSERT_EQ(fast, plain);
          ASSERT_EQ(fastN, plainN);
        }
      }
    }
  }
}

TEST(RegionAdjacency, NeighbourListsGiveTheMatrixPairsInOrderOnRandomMaps) {
  for (const MapKind& kind : mapKinds) {
    for (const auto& [w, h] : mapSizes) {
      for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(testing::Message() << kind.name << " " << w << "x" << h << " #" << trial);
        int32_t n = 0;
        const Map m = kind.make(w, h, n);
        std::vector<std::vector<Point>> contours(static_cast<size_t>(n));
        std::vector<int32_t> counts(static_cast<size_t>(n));
        for (int32_t r = 0; r < n; ++r)
          contours[size_t(r)] = regionContourReference(m.labels, r, w, h, counts[size_t(r)]);
        const std::vector<int32_t> matrix =
            regionAdjacencyReference(contours, counts, m.labels, n, w, h);
        ASSERT_EQ(fastPairsOf(m, n), pairsOf(matrix, n));
      }
    }
  }
}

// Contacts placed by neighbour against each region's list sorted whole, on
// 1, 2 and 5 threads, on the random maps above and on a large map of many
// small regions (many pieces of regions).
TEST(ContourContacts, PlacedByNeighbourEqualsSortedOnRandomMaps) {
  auto check = [](const Map& m, int32_t n) {
    const LabelIndex index = indexLabels(m.labels, n, m.width, m.height);
    const std::vector<std::vector<Point>> contours = indexedContours(index);
    const ContourContacts plain = contourContactsReference(index, contours);
    for (int32_t threads : {1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const ContourContacts fast = contourContacts(index, contours, threads);
      EXPECT_EQ(fast.first, plain.first);
      EXPECT_TRUE(fast.contacts == plain.contacts);
    }
  };
  for (const MapKind& kind : mapKinds) {
    for (const auto& [w, h] : mapSizes) {
      for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(testing::Message() << kind.name << " " << w << "x" << h << " #" << trial);
        int32_t n = 0;
        const Map m = kind.make(w, h, n);
        check(m, n);
      }
    }
  }
  SCOPED_TRACE("400 x 300 of 3 x 3 cells");
  Map big{LabelMap(400 * 300), 400, 300};
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 400; ++x)
      big.labels[size_t(y) * 400 + size_t(x)] = draw(9) == 0 ? draw(40000) : (y / 3) * 134 + x / 3;
  check(big, 40000);
}

// Every level of the bundled segmentation of "coffee" (240 x 160, 50 levels).
TEST(RegionContour, BoxTracingAndNeighbourListsOnTheBundledSample) {
  const std::string dir = std::string(SAMPLES_DIR) + "/segmentations/labels/coffee/coffee_";
  for (int32_t t = 5; t <= 255; t += 5) {
    SCOPED_TRACE(t);
    std::ifstream in(dir + std::to_string(t) + ".label", std::ios::binary);
    Map m;
    int32_t n = 0;
    ASSERT_EQ(readLabels(in, m.labels, m.width, m.height, n), ReadStatus::ok);
    const LabelIndex index = indexLabels(m.labels, n, m.width, m.height);
    ASSERT_EQ(index.labels.size(), size_t(n));  // every region owns a pixel
    std::vector<std::vector<Point>> contours(static_cast<size_t>(n));
    std::vector<std::vector<Point>> fast(static_cast<size_t>(n));
    std::vector<int32_t> counts(static_cast<size_t>(n));
    for (int32_t r = 0; r < n; ++r) {
      contours[size_t(r)] =
          regionContourReference(m.labels, r, m.width, m.height, counts[size_t(r)]);
      int32_t fastCount = -1;
      fast[size_t(r)] = regionContour(index, r, fastCount);
      ASSERT_EQ(fast[size_t(r)], contours[size_t(r)]) << r;
      ASSERT_EQ(fastCount, counts[size_t(r)]);
    }
    EXPECT_EQ(
        regionAdjacency(index, fast),
        pairsOf(regionAdjacencyReference(contours, counts, m.labels, n, m.width, m.height), n));
  }
}

TEST(IndexLabels, HoldsOnlyTheLabelsPresentWhateverIsAnnounced) {
  // Labels up to 9 are looked up in a table; 1000, beyond twice the pixel
  // count, makes the index sort the labels instead.
  const Map m = makeMap({
      {4, 4, 0, -3},
      {4, 9, 0, 1000},
  });
  struct Case {
    int32_t n;
    std::vector<int32_t> labels;
  };
  const Case cases[] = {
      {1, {0}},
      {5, {0, 4}},
      {10, {0, 4, 9}},
      {1000, {0, 4, 9}},
      {1001, {0, 4, 9, 1000}},
      {40000, {0, 4, 9, 1000}},
      {2147483647, {0, 4, 9, 1000}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const LabelIndex index = indexLabels(m.labels, c.n, m.width, m.height);
    EXPECT_EQ(index.labels, c.labels);
    ASSERT_EQ(index.boxes.size(), c.labels.size());
    for (size_t k = 0; k < c.labels.size(); ++k) {
      // The box round the region's pixels.
      PixelBox box{m.width, m.height, -1, -1};
      for (int32_t p = 0; p < m.width * m.height; ++p) {
        if (m.labels[size_t(p)] != c.labels[k]) continue;
        box = {std::min(box.x0, p % m.width), std::min(box.y0, p / m.width),
               std::max(box.x1, p % m.width), std::max(box.y1, p / m.width)};
      }
      EXPECT_EQ(std::vector<int32_t>(
                    {index.boxes[k].x0, index.boxes[k].y0, index.boxes[k].x1, index.boxes[k].y1}),
                std::vector<int32_t>({box.x0, box.y0, box.x1, box.y1}));
    }
    for (int32_t p = 0; p < m.width * m.height; ++p) {
      const auto at = std::find(c.labels.begin(), c.labels.end(), m.labels[size_t(p)]);
      EXPECT_EQ(index.regionAt[size_t(p)],
                at == c.labels.end() ? -1 : int32_t(at - c.labels.begin()));
    }
  }
}

// The two-pass index on one thread against the index in passes on 1 to 8
// threads: random maps of awkward sizes, of few or many labels (dense, or
// scattered up to beyond a quarter of the pixel count), with labels outside
// 0..n-1 among them and runs of equal labels along the rows.
TEST(IndexLabels, TwoPassesEqualThePassesOnRandomMaps) {
  struct Case {
    int32_t width, height, labelRange, n, runLength;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 1},         {1, 9, 3, 3, 1},           {9, 1, 4, 2, 3},
      {5, 5, 40, 30, 1},       {17, 13, 6, 6, 4},         {31, 7, 200, 150, 2},
      {64, 64, 900, 1000, 5},  {700, 400, 3000, 3000, 9}, {701, 399, 200000, 150000, 3},
      {300, 500, 40, 100, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << " x " << c.height << ", labels < " << c.labelRange << ", n " << c.n);
    LabelMap labels(size_t(c.width) * size_t(c.height));
    for (size_t p = 0; p < labels.size(); ++p) {
      if (p % size_t(c.width) != 0 && draw(c.runLength) != 0) {
        labels[p] = labels[p - 1];
        continue;
      }
      const int32_t kind = draw(20);
      labels[p] = kind == 0 ? -1 - draw(5) : kind == 1 ? c.n + draw(7) : draw(c.labelRange);
    }
    const LabelIndex fast = indexLabels(labels, c.n, c.width, c.height, 1);
    for (int32_t threads = 1; threads <= 8; ++threads) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const LabelIndex plain = indexLabelsInPasses(labels, c.n, c.width, c.height, threads);
      EXPECT_EQ(fast.width, plain.width);
      EXPECT_EQ(fast.height, plain.height);
      EXPECT_EQ(fast.labels, plain.labels);
      EXPECT_EQ(fast.regionAt, plain.regionAt);
      ASSERT_EQ(fast.boxes.size(), plain.boxes.size());
      for (size_t k = 0; k < fast.boxes.size(); ++k) {
        const PixelBox &a = fast.boxes[k], &b = plain.boxes[k];
        EXPECT_TRUE(a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1) << "region " << k;
      }
    }
  }
}

// ---- groupPixelsByLabel -------------------------------------------------------------

TEST(GroupPixelsByLabel, TwoByTwoDiagonals) {
  // clang-format off
  const Map m = makeMap({{0, 1},
                         {1, 0}});
  // clang-format on
  std::vector<int32_t> counts;
  const auto lists = groupPixelsByLabel(m.labels, 2, counts, m.width, m.height);
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 2}));
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], (std::vector<Point>{{0, 0}, {1, 1}}));
  EXPECT_EQ(lists[1], (std::vector<Point>{{0, 1}, {1, 0}}));
}

TEST(GroupPixelsByLabel, ColumnByColumnAndEmptyLabels) {
  const Map m = makeMap({
      {2, 0, 2},
      {2, 2, 0},
  });
  std::vector<int32_t> counts = {9};
  const auto lists = groupPixelsByLabel(m.labels, 4, counts, m.width, m.height);
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 0, 4, 0}));
  EXPECT_EQ(lists[0], (std::vector<Point>{{1, 0}, {2, 1}}));
  EXPECT_TRUE(lists[1].empty());
  EXPECT_EQ(lists[2], (std::vector<Point>{{0, 0}, {0, 1}, {1, 1}, {2, 0}}));
  EXPECT_TRUE(lists[3].empty());
}

// ---- isNotLocalMax ------------------------------------------------------------------

TEST(IsNotLocalMax, ConstantMapHasNoPixelExceeded) {
  // clang-format off
  const Map m = makeMap({{3, 3, 3},
                         {3, 3, 3}});
  // clang-format on
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(isNotLocalMax(x, y, m.labels, 3, 2), 0);
}

TEST(IsNotLocalMax, ComparesWithExistingNeighboursAsSignedValues) {
  const Map m = makeMap({
      {5, 6, 0, 0},
      {0, 0, 0, -1},
      {9, 0, -2, -3},
  });
  struct Case {
    int32_t x, y, expected;
  };
  const Case cases[] = {
      {0, 0, 1},             // 5 next to 6
      {1, 0, 0},             // 6 is the greatest around
      {0, 2, 0},             // corner maximum
      {3, 2, 1},             // -3 next to -2
      {3, 1, 1},             // -1 next to 0
      {2, 2, 1}, {1, 1, 1},  // 9 diagonally below
      {3, 0, 0},             // plateau of 0 with smaller neighbours
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(isNotLocalMax(c.x, c.y, m.labels, m.width, m.height), c.expected);
  }
}

}  // namespace

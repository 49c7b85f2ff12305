#include "tulvane/segment/watershed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tulvane/segment/map_fixtures.hpp"

using namespace tulvane;

namespace {

using map_fixtures::mapOf;
using map_fixtures::Rows;
using map_fixtures::rowsOf;

Rows basinsOf(const Rows& mapRows, int32_t expectedCount) {
  std::vector<int32_t> labels;
  const cv::Mat map = mapOf(mapRows);
  EXPECT_EQ(watershedBasins(map, labels), expectedCount);
  return rowsOf(labels, map.cols);
}

// Calls visit(nx, ny) for the 8-neighbours of (x, y) inside the image.
template <typename Visit>
void neighbours(const cv::Mat& map, int x, int y, Visit visit) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int nx = x + dx, ny = y + dy;
      if ((dx || dy) && nx >= 0 && ny >= 0 && nx < map.cols && ny < map.rows) visit(nx, ny);
    }
}

// Slow: the regional minima of `map`, each as the pixels of its plateau.
std::vector<std::vector<int>> regionalMinima(const cv::Mat& map) {
  std::vector<int> plateau(map.total(), -1);
  std::vector<std::vector<int>> plateaus;
  for (int start = 0; start < int(map.total()); ++start) {
    if (plateau[start] >= 0) continue;
    std::vector<int> members = {start};
    plateau[start] = int(plateaus.size());
    for (size_t k = 0; k < members.size(); ++k)
      neighbours(map, members[k] % map.cols, members[k] / map.cols, [&](int nx, int ny) {
        const int q = ny * map.cols + nx;
        if (plateau[q] < 0 && map.data[q] == map.data[start]) {
          plateau[q] = plateau[start];
          members.push_back(q);
        }
      });
    plateaus.push_back(members);
  }
  std::vector<std::vector<int>> minima;
  for (const std::vector<int>& members : plateaus) {
    bool lower = false;
    for (int p : members)
      neighbours(map, p % map.cols, p / map.cols,
                 [&](int nx, int ny) { lower = lower || map.at<uint8_t>(ny, nx) < map.data[p]; });
    if (!lower) minima.push_back(members);
  }
  return minima;
}

TEST(Watershed, RidgeGoesToTheBasinThatReachesItFirst) {
  // Both basins are minima; the ridge pixels are queued from the lower one.
  // clang-format off
  EXPECT_EQ(basinsOf({{0, 0, 5, 1, 1},
                      {0, 0, 5, 1, 1}}, 2),
              (Rows{{0, 0, 0, 1, 1},
                    {0, 0, 0, 1, 1}}));
  EXPECT_EQ(basinsOf({{1, 1, 5, 0, 0},
                      {1, 1, 5, 0, 0}}, 2),
              (Rows{{0, 0, 1, 1, 1},
                    {0, 0, 1, 1, 1}}));
  // clang-format on
}

TEST(Watershed, DiagonalPlateauIsOneMinimum) {
  // clang-format off
  EXPECT_EQ(basinsOf({{0, 9, 9},
                      {9, 0, 9},
                      {9, 9, 0}}, 1),
              (Rows{{0, 0, 0},
                    {0, 0, 0},
                    {0, 0, 0}}));
  // clang-format on
}

TEST(Watershed, HigherPlateauIsSharedByDistanceFromBelow) {
  // The 3s are no minimum: flooded from both ends, the middle pixel (as far
  // from either) goes to the basin queued first, the left one.
  EXPECT_EQ(basinsOf({{0, 3, 3, 3, 3, 3, 1}}, 2), (Rows{{0, 0, 0, 0, 1, 1, 1}}));
  EXPECT_EQ(basinsOf({{2, 3, 3, 3, 3, 3, 3, 1}}, 2), (Rows{{0, 0, 0, 0, 1, 1, 1, 1}}));
}

TEST(Watershed, UniformMapsAndSinglePixelsAreOneBasin) {
  EXPECT_EQ(basinsOf({{7}}, 1), (Rows{{0}}));
  // clang-format off
  EXPECT_EQ(basinsOf({{0, 0, 0},
                      {0, 0, 0}}, 1),
              (Rows{{0, 0, 0},
                    {0, 0, 0}}));
  // clang-format on
  EXPECT_EQ(basinsOf({{255, 255}}, 1), (Rows{{0, 0}}));
}

TEST(Watershed, LabelsAreNumberedByFirstPixel) {
  // Minima 5 (top right, found first) and 0 (bottom left, flooded first): the
  // bottom left basin takes the top left pixel, so it is basin 0.
  // clang-format off
  EXPECT_EQ(basinsOf({{9, 9, 5},
                      {0, 9, 9}}, 2),
              (Rows{{0, 0, 1},
                    {0, 0, 1}}));
  // clang-format on
}

// On random maps: one basin per regional minimum, containing it whole; every
// basin 8-connected; labels 0..n-1 by first pixel.
TEST(Watershed, RandomMapsHaveOneConnectedBasinPerRegionalMinimum) {
  uint64_t seed = 1;
  for (const map_fixtures::MapCase& c : map_fixtures::mapCases()) {
    const cv::Mat map = map_fixtures::randomMap(c.width, c.height, c.maxValue, seed++);
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " values 0.." +
                 std::to_string(c.maxValue));
    std::vector<int32_t> labels;
    const int32_t n = watershedBasins(map, labels);
    ASSERT_EQ(labels.size(), map.total());

    const std::vector<std::vector<int>> minima = regionalMinima(map);
    ASSERT_EQ(size_t(n), minima.size());
    std::vector<int> minimaIn(n, 0);
    for (const std::vector<int>& members : minima) {
      for (int p : members) EXPECT_EQ(labels[p], labels[members[0]]);
      ++minimaIn[labels[members[0]]];
    }
    EXPECT_EQ(std::count(minimaIn.begin(), minimaIn.end(), 1), n);

    int32_t next = 0;
    for (int32_t label : labels) {
      ASSERT_GE(label, 0);
      ASSERT_LE(label, next);
      if (label == next) ++next;
    }
    EXPECT_EQ(next, n);

    // Connectivity: a walk from each basin's first pixel reaches all of it.
    std::vector<int> size(n, 0), reached(n, 0);
    for (int32_t label : labels) ++size[label];
    std::vector<uint8_t> seen(labels.size(), 0);
    for (size_t start = 0; start < labels.size(); ++start) {
      if (seen[start]) continue;
      std::vector<int> walk = {int(start)};
      seen[start] = 1;
      for (size_t k = 0; k < walk.size(); ++k)
        neighbours(map, walk[k] % map.cols, walk[k] / map.cols, [&](int nx, int ny) {
          const int q = ny * map.cols + nx;
          if (!seen[q] && labels[q] == labels[start]) {
            seen[q] = 1;
            walk.push_back(q);
          }
        });
      EXPECT_EQ(int(walk.size()), size[labels[start]]) << "basin " << labels[start];
    }
  }
}

}  // namespace

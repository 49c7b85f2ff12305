// The minimum-cost assignment against the benchmark's problem written out in
// full and solved densely, against the maximum matching where the two must
// agree, and on a case where giving up a pair is cheaper.
#include "tulvane/evaluate/boundary_assignment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

namespace {

using fixtures::pixelsOf;
TEST(PrepareAssigner, TheBenchmarksOutlierCost) {
  BoundaryAssigner a;
  const double r = toleranceInPixels(481, 321, 0.0075);
  prepareAssigner(a, 481, 321, r);
  EXPECT_EQ(a.outlierCost, int64_t(std::ceil(100.0 * r * 100.0)));
  EXPECT_EQ(a.outlierCost, 43371);
  ASSERT_FALSE(a.offsetCost.empty());
  EXPECT_EQ(a.offsetCost.front(), 0);   // the nearest offset is the pixel itself
  EXPECT_EQ(a.offsetCost.back(), 424);  // rint(100 sqrt(18))
}

// Costs, pair counts and matched map pixels as the dense reference, on small
// random pictures of every awkward size, and pair counts as the maximum
// matching: below 99 pixels a side no augmenting path is long enough to cost
// more than ow, so a minimum-cost assignment is also of maximum size.
TEST(AssignBoundaries, OptimalAsTheDenseReferenceAndOfMaximumSize) {
  std::mt19937 random(21);
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {2, 1}, {1, 7}, {3, 7}, {8, 8}, {13, 11}, {16, 16}, {40, 3}};
  const double tolerances[] = {0.0, 1.0, 1.5, 2.9, 4.4};
  const double densities[] = {0.05, 0.2, 0.5, 0.9};
  int64_t compared = 0;
  for (const Size& size : sizes)
    for (double tolerance : tolerances)
      for (double density : densities)
        for (int repeat = 0; repeat < 2; ++repeat) {
          SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", tolerance "
                                            << tolerance << ", density " << density);
          const BoundaryImage map =
              fixtures::randomBoundary(random, size.width, size.height, density);
          const BoundaryImage human =
              fixtures::randomBoundary(random, size.width, size.height, density);
          BoundaryAssigner assigner;
          prepareAssigner(assigner, size.width, size.height, tolerance);
          const HumanPixels indexed = indexHumanPixels(human, assigner.geometry.radius);
          const std::vector<int32_t> pixels = pixelsOf(map);
          int64_t cost = 0, referenceCost = 0;
          const int64_t pairs = assignBoundaries(assigner, pixels, indexed, &cost);
          std::vector<uint8_t> matched;
          const int64_t referencePairs =
              assignBoundariesReference(map, human, tolerance, referenceCost, &matched);
          ASSERT_EQ(cost, referenceCost);
          ASSERT_EQ(pairs, referencePairs);
          // Every pair lies within the tolerance and each human pixel is used once.
          std::vector<int> used(size_t(indexed.count), 0);
          int64_t counted = 0, pairCost = 0;
          for (size_t u = 0; u < pixels.size(); ++u) {
            const int32_t v = assigner.matchOfMap[u];
            if (v < 0) continue;
            ++counted;
            ASSERT_EQ(used[size_t(v)]++, 0);
            const int dx = pixels[u] % size.width - indexed.pixels[size_t(v)] % size.width;
            const int dy = pixels[u] / size.width - indexed.pixels[size_t(v)] / size.width;
            ASSERT_LE(double(dx * dx + dy * dy), tolerance * tolerance);
            pairCost += int64_t(std::rint(100.0 * std::sqrt(double(dx * dx + dy * dy)))) -
                        assigner.outlierCost;
          }
          EXPECT_EQ(counted, pairs);
          EXPECT_EQ(pairCost, cost);
          if (pixels.size() < 99 && size_t(indexed.count) < 99) {
            BoundaryMatcher matcher;
            prepareMatcher(matcher, size.width, size.height, tolerance);
            EXPECT_EQ(pairs,
                      matchBoundaries(matcher, pixels, indexHumanPixels(human, matcher.radius)));
          }
          ++compared;
        }
  EXPECT_EQ(compared, 8 * 5 * 4 * 2);
}

// A map line of n pixels beside a human line one pixel along, tolerance 1
// (ow = 10000): all n pairs cost 100 each, or n - 1 pairs at distance 0 leave
// one pixel of each line unpaired. Beyond n = 100 giving up a pair is cheaper.
TEST(AssignBoundaries, GivesUpAPairWhenTheOthersGetShorterByMoreThanOw) {
  for (int n : {80, 120}) {
    SCOPED_TRACE(n);
    const int width = n + 1;
    BoundaryImage map{width, 1, std::vector<uint8_t>(size_t(width), 0)}, human = map;
    for (int x = 0; x < n; ++x) {
      map.pixels[size_t(x)] = 1;
      human.pixels[size_t(x) + 1] = 1;
    }
    BoundaryAssigner assigner;
    prepareAssigner(assigner, width, 1, 1.0);
    ASSERT_EQ(assigner.outlierCost, 10000);
    int64_t cost = 0, referenceCost = 0;
    const int64_t pairs =
        assignBoundaries(assigner, pixelsOf(map), indexHumanPixels(human, 1), &cost);
    EXPECT_EQ(pairs, assignBoundariesReference(map, human, 1.0, referenceCost));
    EXPECT_EQ(cost, referenceCost);
    if (n < 100) {
      EXPECT_EQ(pairs, n);
      EXPECT_EQ(cost, int64_t(n) * (100 - 10000));
    } else {
      EXPECT_EQ(pairs, n - 1);
      EXPECT_EQ(cost, int64_t(n - 1) * -10000);
      EXPECT_EQ(assigner.matchOfMap[0], -1);  // the map's first pixel has no partner at 0
    }
  }
}

}  // namespace

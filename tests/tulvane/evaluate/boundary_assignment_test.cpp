// The minimum-cost assignment against the benchmark's problem written out in
// full and solved densely, against the maximum matching where the two must
// agree, and on a case where giving up a pair is cheaper.
#include "tulvane/evaluate/boundary_assignment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"
#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/boundary_thinning.hpp"

using namespace tulvane;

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
          int64_t cost = 0, referenceCost = 0, auctionCost = 0;
          const int64_t auctionPairs =
              assignBoundariesAuction(assigner, pixels, indexed, &auctionCost);
          const int64_t pairs = assignBoundaries(assigner, pixels, indexed, &cost);
          std::string why;
          EXPECT_TRUE(assignmentIsOptimal(assigner, pixels, indexed, &why)) << why;
          std::vector<uint8_t> matched;
          const int64_t referencePairs =
              assignBoundariesReference(map, human, tolerance, referenceCost, &matched);
          ASSERT_EQ(cost, referenceCost);
          ASSERT_EQ(auctionCost, referenceCost);
          ASSERT_EQ(pairs, referencePairs);
          ASSERT_EQ(auctionPairs, referencePairs);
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
    std::string why;
    EXPECT_TRUE(assignmentIsOptimal(assigner, pixelsOf(map), indexHumanPixels(human, 1), &why))
        << why;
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

// Larger pictures than the dense reference can take, curves of boundary
// pixels beside each other as maps and humans draw them: the fast solver's
// cost equals the auction's, its duals pass the slackness test, and a
// deliberately spoiled dual or pair is caught.
TEST(AssignBoundaries, AsCheapAsTheAuctionOnLargeCurvedPictures) {
  std::mt19937 random(34);
  struct Case {
    int width, height;
    double tolerance;
    int curves;
  };
  const Case cases[] = {{60, 40, 1.5, 6},   {97, 61, 2.9, 12}, {120, 80, 4.33, 25},
                        {64, 64, 4.33, 60}, {200, 7, 2.0, 10}, {33, 129, 3.3, 30}};
  for (const Case& c : cases)
    for (int repeat = 0; repeat < 3; ++repeat) {
      SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", tolerance "
                                        << c.tolerance << ", " << c.curves << " curves");
      // Random walks: the human's, and the map's drawn near them with noise.
      BoundaryImage human{c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height, 0)};
      BoundaryImage map = human;
      std::uniform_int_distribution<int> step(-1, 1), coin(0, 9);
      for (int k = 0; k < c.curves; ++k) {
        int x = int(random() % unsigned(c.width)), y = int(random() % unsigned(c.height));
        int dx = step(random), dy = step(random);
        const int shift = step(random) + step(random);
        for (int len = 0; len < 80; ++len) {
          if (coin(random) == 0) dx = step(random);
          if (coin(random) == 0) dy = step(random);
          x = std::clamp(x + dx, 0, c.width - 1);
          y = std::clamp(y + dy, 0, c.height - 1);
          human.pixels[size_t(y) * c.width + x] = 1;
          const int mx =
              std::clamp(x + shift + (coin(random) == 0 ? step(random) : 0), 0, c.width - 1);
          if (coin(random) != 0) map.pixels[size_t(y) * c.width + mx] = 1;
        }
      }
      BoundaryAssigner assigner;
      prepareAssigner(assigner, c.width, c.height, c.tolerance);
      const HumanPixels indexed = indexHumanPixels(human, assigner.geometry.radius);
      const std::vector<int32_t> pixels = pixelsOf(map);
      int64_t cost = 0, auctionCost = 0;
      const int64_t auctionPairs = assignBoundariesAuction(assigner, pixels, indexed, &auctionCost);
      const int64_t pairs = assignBoundaries(assigner, pixels, indexed, &cost);
      EXPECT_EQ(cost, auctionCost);
      EXPECT_EQ(pairs, auctionPairs);
      std::string why;
      ASSERT_TRUE(assignmentIsOptimal(assigner, pixels, indexed, &why)) << why;
      // Faults the check must see.
      size_t paired = 0;
      while (paired < pixels.size() && assigner.matchOfMap[paired] < 0) ++paired;
      ASSERT_LT(paired, pixels.size());
      BoundaryAssigner spoiled = assigner;
      spoiled.dualOfMap[paired] += 1;  // no longer tight
      EXPECT_FALSE(assignmentIsOptimal(spoiled, pixels, indexed));
      spoiled = assigner;
      spoiled.matchOfMap[paired] = -1;  // unpaired with a dual above 0
      EXPECT_FALSE(assignmentIsOptimal(spoiled, pixels, indexed));
      // Repeated calls on one assigner give the same pairs.
      const std::vector<int32_t> first = assigner.matchOfMap;
      assignBoundaries(assigner, pixels, indexed);
      EXPECT_EQ(assigner.matchOfMap, first);
    }
}

// The next threshold's map started from the last one's pairs and duals
// (AssignmentMemory): map pixels come and go between the calls, as thinning
// makes them, and human pixels lose their partners. Every call costs what the
// auction's does, passes the slackness test, and a second run of the same
// sequence gives the same pairs.
TEST(AssignBoundaries, StartedFromTheLastThresholdAsCheapAsTheAuction) {
  std::mt19937 random(35);
  struct Case {
    int width, height;
    double tolerance;
  };
  const Case cases[] = {{40, 30, 1.5}, {64, 48, 2.9}, {90, 60, 4.33}, {17, 100, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << " x " << c.height << ", tolerance " << c.tolerance);
    const BoundaryImage human = fixtures::randomBoundary(random, c.width, c.height, 0.15);
    // Strengths: each pixel's, with the thresholds below turning pixels off
    // and, through thinning, some back on.
    StrengthMap strength{c.width, c.height, {}};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < c.width * c.height; ++k) strength.values.push_back(unit(random));
    BoundaryAssigner assigner;
    prepareAssigner(assigner, c.width, c.height, c.tolerance);
    const HumanPixels indexed = indexHumanPixels(human, assigner.geometry.radius);
    std::vector<std::vector<int32_t>> firstRun;
    for (int run = 0; run < 2; ++run) {
      AssignmentMemory memory;
      for (int step = 0; step < 30; ++step) {
        SCOPED_TRACE(step);
        BoundaryImage map{c.width, c.height, {}};
        binariseMap(strength, 0.3 + 0.02 * step, map.pixels);
        thinBoundaries(map.pixels, c.width, c.height);
        const std::vector<int32_t> pixels = pixelsOf(map);
        int64_t cost = 0, auctionCost = 0;
        const int64_t auctionPairs =
            assignBoundariesAuction(assigner, pixels, indexed, &auctionCost);
        const int64_t pairs = assignBoundaries(assigner, pixels, indexed, &cost, &memory);
        ASSERT_EQ(cost, auctionCost);
        EXPECT_EQ(pairs, auctionPairs);
        std::string why;
        ASSERT_TRUE(assignmentIsOptimal(assigner, pixels, indexed, &why)) << why;
        if (run == 0)
          firstRun.push_back(assigner.matchOfMap);
        else
          EXPECT_EQ(assigner.matchOfMap, firstRun[size_t(step)]);
      }
    }
  }
}

}  // namespace

// The pixel matching against a slow reference on small random cases.
#include "tulvane/evaluate/boundary_matching.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

using namespace tulvane;

namespace {

using fixtures::pixelsOf;
// Checks the tolerance formula and then the matcher's pair counts from three sides: a reference
// implementation on random pictures, an exhaustive recursion on tiny ones, and hand-placed pixels
// where a greedy choice loses a pair. The calls follow one order: prepareMatcher sets the size and
// tolerance, indexHumanPixels uses the matcher's radius, and matchBoundaries takes the map's pixel
// list with that index. It returns the number of pairs and leaves each map pixel's partner in
// matchOfMap, which the tests read afterwards.
TEST(ToleranceInPixels, FractionOfTheDiagonal) {
  // Sides of 300 and 400 give a diagonal of 500, so a hundredth of it is 5 pixels.
  EXPECT_DOUBLE_EQ(toleranceInPixels(300, 400, 0.01), 5.0);
  // The diagonal is about 578.3, so this comes to about 4.34 pixels, just below the largest
  // tolerance tried in the random test.
  EXPECT_DOUBLE_EQ(toleranceInPixels(481, 321, 0.0075),
                   0.0075 * std::sqrt(481.0 * 481 + 321 * 321));
}

TEST(MatchBoundaries, MaximumMatchingOnRandomCasesAsTheReference) {
  std::mt19937 random(15);
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {2, 1}, {1, 7}, {3, 7}, {8, 8}, {16, 16}, {31, 17}, {40, 3}};
  const double tolerances[] = {0.0, 0.5, 1.0, 1.5, 2.0, 2.9, 4.4};
  const double densities[] = {0.05, 0.2, 0.5, 0.9};
  for (const Size& size : sizes)
    for (double tolerance : tolerances)
      for (double density : densities)
        for (int repeat = 0; repeat < 3; ++repeat) {
          SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", tolerance "
                                            << tolerance << ", density " << density);
          const BoundaryImage map =
              fixtures::randomBoundary(random, size.width, size.height, density);
          const BoundaryImage human =
              fixtures::randomBoundary(random, size.width, size.height, density * 0.7);
          BoundaryMatcher matcher;
          prepareMatcher(matcher, size.width, size.height, tolerance);
          const HumanPixels indexed = indexHumanPixels(human, matcher.radius);
          const std::vector<int32_t> mapPixels = pixelsOf(map);
          const int64_t fast = matchBoundaries(matcher, mapPixels, indexed);
          ASSERT_EQ(fast, matchBoundariesReference(map, human, tolerance));

          // The pairs: each human pixel once, every pair within the tolerance.
          const std::vector<int32_t> humanPixels = pixelsOf(human);
          std::set<int32_t> used;
          int64_t pairs = 0;
          for (size_t u = 0; u < mapPixels.size(); ++u) {
            // The partner is an index into the list of human pixels, not a position in the
            // picture, and a negative value means unmatched. Looking it up in humanPixels
            // therefore needs pixelsOf to list pixels in the order the index numbers them.
            const int32_t v = matcher.matchOfMap[u];
            if (v < 0) continue;
            ++pairs;
            // The insertion fails if an earlier map pixel already took this human pixel.
            ASSERT_TRUE(used.insert(v).second);
            const int dx = mapPixels[u] % size.width - humanPixels[v] % size.width;
            const int dy = mapPixels[u] / size.width - humanPixels[v] / size.width;
            // Squares are compared, so no root is needed: at tolerance 2.9 the limit is 8.41,
            // which admits an offset of (2,2) with 8 but not (3,0) with 9.
            ASSERT_LE(dx * dx + dy * dy, tolerance * tolerance);
          }
          EXPECT_EQ(pairs, fast);
        }
}

// The largest matching by trying every choice: each map pixel in turn is left
// out or paired with each free human pixel within reach. Only for a handful of pixels.
int64_t exhaustiveMatching(const std::vector<int32_t>& map, const std::vector<int32_t>& human,
                           int width, double tolerance, size_t next, std::vector<bool>& used) {
  if (next == map.size()) return 0;
  // Leaving this pixel out gives the starting best, which also covers a pixel with no free partner
  // in reach.
  int64_t best = exhaustiveMatching(map, human, width, tolerance, next + 1, used);
  for (size_t h = 0; h < human.size(); ++h) {
    const int dx = map[next] % width - human[h] % width, dy = map[next] / width - human[h] / width;
    if (used[h] || dx * dx + dy * dy > tolerance * tolerance) continue;
    used[h] = true;
    best = std::max(best, 1 + exhaustiveMatching(map, human, width, tolerance, next + 1, used));
    // Frees the pixel again, so the caller gets the flags back as it passed them and the next
    // choice starts from the same state.
    used[h] = false;
  }
  return best;
}

TEST(MatchBoundaries, TinyCasesAsAnExhaustiveSearch) {
  std::mt19937 random(21);
  for (int repeat = 0; repeat < 400; ++repeat) {
    // At most 5 x 3 pixels, which keeps the exponential search short. The periods 4, 3 and 5 share
    // no factor, so every combination of width, height and tolerance comes round once in 60
    // repeats.
    const int width = 2 + repeat % 4, height = 1 + repeat % 3;
    const double tolerance = 0.5 * (repeat % 5);
    const BoundaryImage map = fixtures::randomBoundary(random, width, height, 0.5);
    const BoundaryImage human = fixtures::randomBoundary(random, width, height, 0.5);
    const std::vector<int32_t> mapPixels = pixelsOf(map), humanPixels = pixelsOf(human);
    std::vector<bool> used(humanPixels.size(), false);
    const int64_t want = exhaustiveMatching(mapPixels, humanPixels, width, tolerance, 0, used);
    BoundaryMatcher matcher;
    prepareMatcher(matcher, width, height, tolerance);
    EXPECT_EQ(matchBoundaries(matcher, mapPixels, indexHumanPixels(human, matcher.radius)), want);
    EXPECT_EQ(matchBoundariesReference(map, human, tolerance), want);
  }
}

TEST(MatchBoundaries, AugmentingPathsBeatTheGreedyStart) {
  // Map pixels A (1,0) and B (0,1), human pixels (0,0) and (2,0). Greedily A
  // takes (0,0), the nearer of two equals by dx, and B, whose only partner is
  // (0,0), is left; the maximum pairs A with (2,0) and B with (0,0).
  const BoundaryImage map = fixtures::boundaryFromRows({".#..", "#..."});
  const BoundaryImage human = fixtures::boundaryFromRows({"#.#.", "...."});
  // The wanted pairs are all exactly 1 apart, so 1.0 checks that the limit itself counts. At 1.5
  // no further pair comes within reach.
  for (double tolerance : {1.0, 1.5}) {
    BoundaryMatcher matcher;
    prepareMatcher(matcher, 4, 2, tolerance);
    EXPECT_EQ(matchBoundaries(matcher, pixelsOf(map), indexHumanPixels(human, matcher.radius)), 2);
  }
  // Only distance 0 counts with no tolerance.
  BoundaryMatcher matcher;
  prepareMatcher(matcher, 4, 2, 0.0);
  EXPECT_EQ(matchBoundaries(matcher, pixelsOf(map), indexHumanPixels(human, matcher.radius)), 0);
  EXPECT_EQ(matchBoundaries(matcher, pixelsOf(map), indexHumanPixels(map, matcher.radius)), 2);
}

TEST(MatchBoundaries, SameInputSamePairs) {
  std::mt19937 random(7);
  const BoundaryImage map = fixtures::randomBoundary(random, 30, 20, 0.3);
  const BoundaryImage human = fixtures::randomBoundary(random, 30, 20, 0.3);
  BoundaryMatcher a, b;
  prepareMatcher(a, 30, 20, 2.5);
  prepareMatcher(b, 30, 20, 2.5);
  const HumanPixels indexed = indexHumanPixels(human, a.radius);
  matchBoundaries(a, pixelsOf(human), indexed);  // a used once before: scratch must not matter
  matchBoundaries(a, pixelsOf(map), indexed);
  matchBoundaries(b, pixelsOf(map), indexed);
  // Compares the partners and not just the count, since different matchings can have the same
  // largest size.
  EXPECT_EQ(a.matchOfMap, b.matchOfMap);
}

}  // namespace

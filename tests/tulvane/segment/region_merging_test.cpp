/*
 * Checks how basin boundaries are measured and how regions are merged along them, weakest boundary
 * first. basinAdjacency turns a map and its basin labels into a list of boundaries, each with a
 * sum and a count, and mergeRegions turns that list into an ordered list of merges. Small cases
 * have their results written out by hand; larger random ones are compared with slowMerges, which
 * does the same work by plain recomputation. The order of the boundary list matters throughout,
 * because it decides between equal strengths.
 */
#include "tulvane/segment/region_merging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/tulvane/segment/map_fixtures.hpp"
#include "tulvane/segment/watershed.hpp"

using namespace tulvane;

namespace {

using map_fixtures::mapOf;

// Stricter than ==, which takes 0.0 and -0.0 as equal: here the two differ.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Slow: every boundary of the current regions recomputed from the basin
// boundaries at every step; the weakest (ties to the least basin-boundary
// index) merged; regions named by their smallest basin.
std::vector<RegionMerge> slowMerges(int32_t nBasins, const std::vector<BasinBoundary>& boundaries) {
  // region[b] is the name of the region that basin b now belongs to. At the start each basin is
  // its own region.
  std::vector<int32_t> region(nBasins);
  for (int32_t b = 0; b < nBasins; ++b) region[b] = b;
  std::vector<RegionMerge> merges;
  double height = 0;
  for (;;) {
    struct Sum {
      int64_t sum = 0, count = 0;
      // The least index among the basin boundaries that make up this one. It settles ties, and it
      // carries over when boundaries are joined by a merge.
      size_t rank = SIZE_MAX;
    };
    std::map<std::pair<int32_t, int32_t>, Sum> between;
    for (size_t k = 0; k < boundaries.size(); ++k) {
      const int32_t a = region[boundaries[k].a], b = region[boundaries[k].b];
      if (a == b) continue;
      // The smaller name goes first in the key, so basin boundaries met from either side add up in
      // one entry.
      Sum& s = between[{std::min(a, b), std::max(a, b)}];
      s.sum += boundaries[k].sum;
      s.count += boundaries[k].count;
      s.rank = std::min(s.rank, k);
    }
    // No boundary between different regions is left: either one region remains, or the remaining
    // ones do not touch. A single basin ends here at once with no merges.
    if (between.empty()) return merges;
    auto best = between.begin();
    // Sums and counts stay integers and are divided once, so the strength does not depend on the
    // order of adding. This needs a count above zero in every boundary.
    double bestStrength = double(best->second.sum) / double(best->second.count);
    for (auto it = between.begin(); it != between.end(); ++it) {
      const double strength = double(it->second.sum) / double(it->second.count);
      if (strength < bestStrength ||
          (strength == bestStrength && it->second.rank < best->second.rank)) {
        best = it;
        bestStrength = strength;
      }
    }
    const auto [a, b] = best->first;
    // The key's first name is the smaller, so giving it to all basins of the second keeps each
    // region named by its smallest basin.
    for (int32_t& r : region)
      if (r == b) r = a;
    // The height is the largest strength so far, so heights cannot fall from one merge to the
    // next.
    height = std::max(height, bestStrength);
    merges.push_back({a, b, bestStrength, height});
  }
}

TEST(RegionMerging, AdjacencyCountsEachCrossingPairOnceWithItsLargerValue) {
  // Basins 0 | 1 split between the columns; values in the map.
  // clang-format off
  const cv::Mat map = mapOf({{1, 6},
                             {4, 2}});
  // clang-format on
  const std::vector<int32_t> labels = {0, 1, 0, 1};
  // Only the two horizontal and two diagonal pairs cross between the basins; the vertical pairs
  // lie inside one basin and add nothing.
  const std::vector<BasinBoundary> b = basinAdjacency(map, labels);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].a, 0);
  EXPECT_EQ(b[0].b, 1);
  // Pairs (0,0)-(1,0): 6, (0,0)-(1,1): 2, (1,0)-(0,1): 6, (0,1)-(1,1): 4.
  EXPECT_EQ(b[0].count, 4);
  EXPECT_EQ(b[0].sum, 6 + 2 + 6 + 4);
}

TEST(RegionMerging, AdjacencyIsOrderedByFirstPair) {
  // Boundary 0-1 first appears at (0,0), boundary 1-2 at (0,1); diagonal
  // pairs count as well as straight ones.
  // clang-format off
  const cv::Mat map = mapOf({{0, 0, 0},
                             {0, 0, 0},
                             {0, 0, 0}});
  // clang-format on
  const std::vector<int32_t> labels = {1, 0, 0, 1, 1, 0, 2, 1, 0};
  // The map is all zeros because only order and counts matter here. The pixel at (0,0) has label 1
  // and its right neighbour 0, yet the boundary is expected as 0-1, smaller basin first. Labels 0
  // and 2 never touch, not even diagonally, so there are two boundaries.
  const std::vector<BasinBoundary> b = basinAdjacency(map, labels);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(std::make_pair(b[0].a, b[0].b), std::make_pair(0, 1));
  EXPECT_EQ(std::make_pair(b[1].a, b[1].b), std::make_pair(1, 2));
  // 0-1: (0,0)E (1,0)SW (1,0)S (2,0)SW (1,1)E (1,1)SE (2,1)SW (1,2)E.
  EXPECT_EQ(b[0].count, 8);
  // 1-2: (0,1)S (1,1)SW (0,2)E.
  EXPECT_EQ(b[1].count, 3);
}

// Hand-made boundary lists and the merges they give: regions named by their
// smallest basin, strengths and running-maximum heights.
TEST(RegionMerging, MergesOfHandMadeBoundaries) {
  struct Merge {
    int32_t a, b;
    double strength, height;
  };
  struct Case {
    const char* what;
    int32_t nBasins;
    std::vector<BasinBoundary> boundaries;
    std::vector<Merge> merges;
  };
  // Each boundary is given as smaller basin, larger basin, sum and count. In the second case 6 / 2
  // and 3 / 1 are both 3, so list order decides; afterwards boundary 1-2 lies between the regions
  // named 0 and 2, which is why the last merge reads 0, 2.
  const std::vector<Case> cases = {
      {"length-weighted means: 0-1 weakest (2.0), then {0,1}-2 is (30 + 12) / (3 + 1)",
       3,
       {{1, 2, 30, 3}, {0, 1, 10, 5}, {0, 2, 12, 1}},
       {{0, 1, 2.0, 2.0}, {0, 2, 10.5, 10.5}}},
      {"equal strengths 3: the boundary listed first merges first, whatever its basins",
       4,
       {{2, 3, 6, 2}, {0, 1, 3, 1}, {1, 2, 90, 1}},
       {{2, 3, 3.0, 3.0}, {0, 1, 3.0, 3.0}, {0, 2, 90.0, 90.0}}},
      {"one basin, nothing to merge", 1, {}, {}},
      {"unconnected basins stay separate",
       4,
       {{0, 1, 1, 1}, {2, 3, 2, 1}},
       {{0, 1, 1.0, 1.0}, {2, 3, 2.0, 2.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<RegionMerge> merges = mergeRegions(c.nBasins, c.boundaries);
    ASSERT_EQ(merges.size(), c.merges.size());
    for (size_t k = 0; k < merges.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(merges[k].regionA, c.merges[k].a);
      EXPECT_EQ(merges[k].regionB, c.merges[k].b);
      // Plain equality is enough, since 2.0, 10.5 and the other expected values are exact in
      // binary.
      EXPECT_EQ(merges[k].strength, c.merges[k].strength);
      EXPECT_EQ(merges[k].height, c.merges[k].height);
    }
  }
}

// The fast merging against the slow one on the watersheds of random maps:
// the same merges in the same order with bit-identical strengths and heights.
TEST(RegionMerging, MatchesTheSlowMergingOnRandomMaps) {
  // Each map takes the next seed, and the trace prints the one just used, so a failing map can be
  // made again on its own.
  uint64_t seed = 100;
  for (const map_fixtures::MapCase& c : map_fixtures::mapCases()) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      const cv::Mat map = map_fixtures::randomMap(c.width, c.height, c.maxValue, seed++);
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " values 0.." +
                   std::to_string(c.maxValue) + " seed " + std::to_string(seed - 1));
      std::vector<int32_t> basins;
      const int32_t n = watershedBasins(map, basins);
      const std::vector<BasinBoundary> boundaries = basinAdjacency(map, basins);
      const std::vector<RegionMerge> fast = mergeRegions(n, boundaries);
      const std::vector<RegionMerge> slow = slowMerges(n, boundaries);
      // The pixels of an image are all connected through their neighbours, so n basins always end
      // as one region after n - 1 merges. A map with a single basin gives none.
      ASSERT_EQ(fast.size(), size_t(n - 1));
      ASSERT_EQ(fast.size(), slow.size());
      for (size_t k = 0; k < fast.size(); ++k) {
        SCOPED_TRACE("merge " + std::to_string(k));
        EXPECT_EQ(fast[k].regionA, slow[k].regionA);
        EXPECT_EQ(fast[k].regionB, slow[k].regionB);
        EXPECT_TRUE(sameBits(fast[k].strength, slow[k].strength));
        EXPECT_TRUE(sameBits(fast[k].height, slow[k].height));
        if (k > 0) {
          EXPECT_GE(fast[k].height, fast[k - 1].height);
        }
      }
    }
  }
}

// Random region graphs with many equal strengths, beyond what small maps give.
TEST(RegionMerging, MatchesTheSlowMergingOnRandomGraphs) {
  cv::RNG rng(7);
  for (int graph = 0; graph < 40; ++graph) {
    SCOPED_TRACE("graph " + std::to_string(graph));
    const int32_t n = rng.uniform(2, 40);
    std::map<std::pair<int32_t, int32_t>, bool> used;
    std::vector<BasinBoundary> boundaries;
    for (int32_t b = 1; b < n; ++b) {  // a spanning chain keeps it connected
      // Drawing from the basins before b links every basin to an earlier one, and so in the end to
      // basin 0.
      const int32_t a = rng.uniform(0, b);
      used[{a, b}] = true;
      // Sums of 0 to 3 over counts of 1 or 2 give just six strengths: 0, 0.5, 1, 1.5, 2 and 3.
      // With up to 39 basins, ties are frequent.
      boundaries.push_back({a, b, rng.uniform(0, 4), rng.uniform(1, 3)});
    }
    // This counts attempts, not boundaries: a basin drawn against itself or a pair already used is
    // passed over, so that each pair is listed at most once.
    for (int extra = rng.uniform(0, 3 * n); extra > 0; --extra) {
      int32_t a = rng.uniform(0, n), b = rng.uniform(0, n);
      if (a == b) continue;
      if (a > b) std::swap(a, b);
      if (used[{a, b}]) continue;
      used[{a, b}] = true;
      boundaries.push_back({a, b, rng.uniform(0, 4), rng.uniform(1, 3)});
    }
    const std::vector<RegionMerge> fast = mergeRegions(n, boundaries);
    const std::vector<RegionMerge> slow = slowMerges(n, boundaries);
    ASSERT_EQ(fast.size(), size_t(n - 1));
    ASSERT_EQ(fast.size(), slow.size());
    for (size_t k = 0; k < fast.size(); ++k) {
      SCOPED_TRACE("merge " + std::to_string(k));
      EXPECT_EQ(fast[k].regionA, slow[k].regionA);
      EXPECT_EQ(fast[k].regionB, slow[k].regionB);
      EXPECT_TRUE(sameBits(fast[k].height, slow[k].height));
    }
  }
}

}  // namespace

// Region measures on hand-worked label maps, and their summary over images.
#include "tulvane/evaluate/region_measures.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

using namespace tulvane;

namespace {

using fixtures::labelsFromRows;

struct Case {
  const char* name;
  std::vector<std::string> machine, human;
  double covering, machineCovering, pri, voi;
};

TEST(CompareSegmentations, HandWorkedMaps) {
  const double log15 = std::log2(1.5), log3 = std::log2(3.0);
  const Case cases[] = {
      // A partition against itself.
      {"itself", {"aab", "aab", "ccb"}, {"aab", "aab", "ccb"}, 1, 1, 1, 0},
      {"itself, other label values", {"aab", "aab", "ccb"}, {"xxz", "xxz", "yyz"}, 1, 1, 1, 0},
      // Halves across halves: every cell 1 pixel, J = 1/3; PRI 1 - (8 + 8 - 8) / 12;
      // VoI 4 x 1/4 x (1 + 1).
      {"crossed halves", {"aa", "bb"}, {"ab", "ab"}, 1.0 / 3, 1.0 / 3, 1.0 / 3, 2},
      // One region against halves: J = 2 / 4 twice; PRI 1 - (16 + 8 - 16) / 12; VoI = H(G) = 1.
      {"one region", {"aa", "aa"}, {"ab", "ab"}, 0.5, 0.5, 1.0 / 3, 1},
      // Machine a 4, b 3, c 2 pixels; human A 6, B 3. Cells aA 4, bA 2, bB 1, cB 2.
      // J: aA 2/3, bA 2/7, bB 1/5, cB 2/3. Covering (6 x 2/3 + 3 x 2/3) / 9;
      // machine (4 x 2/3 + 3 x 2/7 + 2 x 2/3) / 9 = 34/63;
      // PRI 1 - (29 + 45 - 2 x 25) / 72; VoI (8/9) log2 1.5 + (4/9) log2 3.
      {"uneven",
       {"aab", "aab", "ccb"},
       {"aaa", "aaa", "bbb"},
       2.0 / 3,
       34.0 / 63,
       2.0 / 3,
       8.0 / 9 * log15 + 4.0 / 9 * log3},
      {"one pixel", {"a"}, {"b"}, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegionScores s =
        compareSegmentations(labelsFromRows(c.machine), {labelsFromRows(c.human)});
    const double n = double(c.machine.size() * c.machine[0].size());
    EXPECT_EQ(s.coveringSum, int64_t(n));
    EXPECT_EQ(s.machineSum, int64_t(n));
    EXPECT_NEAR(s.coveringCnt / n, c.covering, 1e-12);
    EXPECT_NEAR(s.machineCnt / n, c.machineCovering, 1e-12);
    EXPECT_NEAR(s.pri, c.pri, 1e-12);
    EXPECT_NEAR(s.voi, c.voi, 1e-12);
  }
  // Equal partitions give VoI exactly 0.
  EXPECT_EQ(
      compareSegmentations(labelsFromRows(cases[0].machine), {labelsFromRows(cases[0].human)}).voi,
      0.0);
}

TEST(CompareSegmentations, SeveralHumansSumCoveringAndAverageTheRest) {
  const LabelImage machine = labelsFromRows({"aa", "bb"});
  const RegionScores s =
      compareSegmentations(machine, {labelsFromRows({"aa", "bb"}), labelsFromRows({"ab", "ab"})});
  EXPECT_EQ(s.coveringSum, 8);
  EXPECT_NEAR(s.coveringCnt, 4 + 4.0 / 3, 1e-12);
  EXPECT_NEAR(s.pri, (1 + 1.0 / 3) / 2, 1e-12);
  EXPECT_NEAR(s.voi, (0 + 2.0) / 2, 1e-12);
  // The machine's regions each have a perfect partner in the first human.
  EXPECT_NEAR(s.machineCnt, 4, 1e-12);
}

TEST(EvaluateRegionLevels, BestTakesEachHumanRegionAtItsBestLevel) {
  // Human: left and right halves of a 2 x 4 map. Level 5 gets the left half
  // exactly, level 10 the right half.
  const LabelImage human = labelsFromRows({"aabb", "aabb"});
  const std::vector<LabelImage> levels = {labelsFromRows({"aaxx", "aaxx"}),
                                          labelsFromRows({"xxbb", "yybb"})};
  const ImageRegionScores image = evaluateRegionLevels(levels, {5, 10}, {human});
  ASSERT_EQ(image.scores.size(), 2u);
  EXPECT_EQ(image.levels, (std::vector<int64_t>{5, 10}));
  // Level 5: both halves exact (J 1): covering 1. Level 10: right exact,
  // left best J 2 / 4: (4 x 1/2 + 4) / 8.
  EXPECT_NEAR(image.scores[0].coveringCnt, 8, 1e-12);
  EXPECT_NEAR(image.scores[1].coveringCnt, 6, 1e-12);
  EXPECT_NEAR(image.bestCnt, 8, 1e-12);
  EXPECT_EQ(image.bestSum, 8);
}

ImageRegionScores handMadeImage(std::vector<int64_t> levels, std::vector<double> coveringCnt,
                                std::vector<double> pri, std::vector<double> voi, double bestCnt) {
  ImageRegionScores image;
  image.levels = levels;
  for (size_t k = 0; k < levels.size(); ++k) {
    RegionScores s;
    s.coveringCnt = coveringCnt[k];
    s.coveringSum = 4;
    s.pri = pri[k];
    s.voi = voi[k];
    image.scores.push_back(s);
  }
  image.bestCnt = bestCnt;
  image.bestSum = 4;
  return image;
}

TEST(SummariseRegions, OdsAtTheBestCommonLevelOisPerImage) {
  const std::vector<ImageRegionScores> images = {
      handMadeImage({5, 10}, {3, 2}, {0.5, 0.7}, {1.0, 0.8}, 3.5),
      handMadeImage({5, 10, 15}, {1, 3, 4}, {0.9, 0.1, 0.2}, {0.5, 2.0, 0.1}, 4),
  };
  RegionSummary s;
  ASSERT_TRUE(summariseRegions(images, s));
  EXPECT_EQ(s.commonLevels, (std::vector<int64_t>{5, 10}));
  // Covering at 5: 4 / 8, at 10: 5 / 8. PRI at 5: 0.7, at 10: 0.4. VoI at 5: 0.75, at 10: 1.4.
  EXPECT_DOUBLE_EQ(s.coveringOds, 0.625);
  EXPECT_EQ(s.coveringOdsLevel, 10);
  EXPECT_DOUBLE_EQ(s.priOds, 0.7);
  EXPECT_EQ(s.priOdsLevel, 5);
  EXPECT_DOUBLE_EQ(s.voiOds, 0.75);
  EXPECT_EQ(s.voiOdsLevel, 5);
  // OIS: covering at 5 and 15: 7 / 8; PRI (0.7 + 0.9) / 2; VoI (0.8 + 0.1) / 2.
  EXPECT_DOUBLE_EQ(s.coveringOis, 0.875);
  EXPECT_DOUBLE_EQ(s.priOis, 0.8);
  EXPECT_DOUBLE_EQ(s.voiOis, 0.45);
  EXPECT_DOUBLE_EQ(s.coveringBest, 7.5 / 8);
  ASSERT_EQ(s.images.size(), 2u);
  EXPECT_EQ(s.images[1].coveringLevel, 15);
  EXPECT_EQ(s.images[1].voiLevel, 15);

  RegionSummary none;
  EXPECT_FALSE(summariseRegions(
      {handMadeImage({5}, {1}, {1}, {1}, 1), handMadeImage({10}, {1}, {1}, {1}, 1)}, none));
  EXPECT_FALSE(summariseRegions({}, none));
}

}  // namespace

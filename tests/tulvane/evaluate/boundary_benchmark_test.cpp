// The boundary benchmark: thresholds, thinning against OpenCV's, counts on
// hand-worked maps, and the dataset summary (ODS, OIS, AP, R50).
#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/boundary_thinning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

using namespace tulvane;

namespace {

using fixtures::labelsFromRows;

TEST(BenchmarkThresholds, MatlabsLinspaceInDoublePrecision) {
  const std::vector<double> t = benchmarkThresholds(99);
  ASSERT_EQ(t.size(), 99u);
  EXPECT_DOUBLE_EQ(t[0], 0.01);
  EXPECT_DOUBLE_EQ(t[49], 0.5);
  EXPECT_EQ(t[98], 1.0 - 1.0 / 100.0);
  for (int k = 0; k < 98; ++k) EXPECT_EQ(t[k], 0.01 + (double(k) * (0.99 - 0.01)) / 98.0) << k;
  EXPECT_EQ(benchmarkThresholds(1), std::vector<double>{0.5});
  const std::vector<double> five = benchmarkThresholds(5);
  EXPECT_EQ(five.front(), 1.0 / 6.0);
  EXPECT_EQ(five.back(), 1.0 - 1.0 / 6.0);
}

TEST(BinariseMap, StrengthAtLeastTheThresholdInDouble) {
  const StrengthMap map = strengthOf(GreyMap{5, 1, {0, 50, 51, 52, 255}});
  const std::vector<double> t = benchmarkThresholds(99);
  std::vector<uint8_t> on;
  // 51 / 255 and the linspace value 0.2 are the same double: 51 is on.
  ASSERT_EQ(51.0 / 255.0, t[19]);
  binariseMap(map, t[19], on);
  EXPECT_EQ(on, (std::vector<uint8_t>{0, 0, 1, 1, 1}));
  binariseMap(map, std::nextafter(t[19], 1.0), on);
  EXPECT_EQ(on, (std::vector<uint8_t>{0, 0, 0, 1, 1}));
  binariseMap(map, t[98], on);  // 0.99: 252.45 / 255
  EXPECT_EQ(on, (std::vector<uint8_t>{0, 0, 0, 0, 1}));
  binariseMap(map, 0.5, on);  // 127.5 / 255
  EXPECT_EQ(on, (std::vector<uint8_t>{0, 0, 0, 0, 1}));
}

// Random pictures and blobs of every awkward size, thinned by each pair of a
// fast and a plain thinning.
TEST(ThinBoundaries, FastAsPlainAndOpenCvGuoHallAsOpenCv) {
  std::mt19937 random(3);
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {2, 2},   {3, 3},   {1, 9},   {9, 1},    {4, 3},
                        {5, 5}, {17, 13}, {32, 32}, {64, 64}, {100, 37}, {37, 100}};
  for (const Size& size : sizes)
    for (double density : {0.1, 0.4, 0.6, 0.8, 1.0}) {
      SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", " << density);
      BoundaryImage picture = fixtures::randomBoundary(random, size.width, size.height, density);
      // Thick blobs need many passes: add a few filled discs.
      std::uniform_int_distribution<int> x(0, size.width - 1), y(0, size.height - 1), r(1, 8);
      for (int k = 0; k < 3; ++k) {
        const int cx = x(random), cy = y(random), radius = r(random);
        for (int py = 0; py < size.height; ++py)
          for (int px = 0; px < size.width; ++px)
            if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius)
              picture.pixels[size_t(py) * size.width + px] = 1;
      }
      std::vector<uint8_t> fast = picture.pixels, reference = picture.pixels;
      thinBoundaries(fast, size.width, size.height);
      thinBoundariesPlain(reference, size.width, size.height);
      ASSERT_EQ(fast, reference);
      fast = picture.pixels;
      reference = picture.pixels;
      thinInteriorGuoHall(fast, size.width, size.height);
      thinInteriorGuoHallOpenCv(reference, size.width, size.height);
      ASSERT_EQ(fast, reference);
    }
}

TEST(BoundariesOfLabels, TheBenchmarksDrawingThenThinned) {
  struct Case {
    const char* name;
    std::vector<std::string> labels, drawn, thinned;
  };
  const Case cases[] = {
      {"one region", {"aaa", "aaa"}, {"...", "..."}, {"...", "..."}},
      {"vertical split", {"aab", "aab", "aab"}, {".#.", ".#.", ".#."}, {".#.", ".#.", ".#."}},
      // The last row looks only right, the last column only down.
      {"horizontal split", {"aaa", "bbb"}, {"###", "..."}, {"###", "..."}},
      // The lower-right neighbour counts too; thinning takes the corner.
      {"corner", {"aa", "ab"}, {"##", "#."}, {".#", "#."}},
      {"single pixel", {"a"}, {"."}, {"."}},
      {"island", {"aaa", "aba", "aaa"}, {"##.", "##.", "..."}, {"...", "#..", "..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LabelImage labels = labelsFromRows(c.labels);
    EXPECT_EQ(drawLabelBoundaries(labels).pixels, fixtures::boundaryFromRows(c.drawn).pixels);
    const BoundaryImage got = boundariesOfLabels(labels);
    const BoundaryImage want = fixtures::boundaryFromRows(c.thinned);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.pixels, want.pixels);
  }
}

// Pictures thinned by scikit-image's morphology.thin, the benchmark's
// algorithm (tests/fixtures/thinning/make_cases.py wrote them).
TEST(ThinBoundaries, SameAsScikitImageThin) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/thinning/cases.txt");
  ASSERT_TRUE(in) << "missing thinning cases";
  std::string word;
  int cases = 0;
  while (in >> word) {
    ASSERT_EQ(word, "case");
    int w = 0, h = 0;
    in >> w >> h;
    std::vector<std::string> picture(static_cast<size_t>(h)), thinned(static_cast<size_t>(h));
    for (std::string& row : picture) in >> row;
    for (std::string& row : thinned) in >> row;
    SCOPED_TRACE(::testing::Message() << "case " << cases << ", " << w << " x " << h);
    std::vector<uint8_t> fast = fixtures::boundaryFromRows(picture).pixels, plain = fast;
    thinBoundaries(fast, w, h);
    thinBoundariesPlain(plain, w, h);
    const std::vector<uint8_t> want = fixtures::boundaryFromRows(thinned).pixels;
    EXPECT_EQ(fast, want);
    EXPECT_EQ(plain, want);
    ++cases;
  }
  EXPECT_EQ(cases, 60);
}

struct CountsCase {
  const char* name;
  std::vector<std::string> map;                  // '#' = 255
  std::vector<std::vector<std::string>> humans;  // label rows
  double maxDist;
  BoundaryCounts want;  // at every threshold
};

void expectCounts(const CountsCase& c) {
  SCOPED_TRACE(c.name);
  const StrengthMap map = strengthOf(fixtures::mapFromBoundary(fixtures::boundaryFromRows(c.map)));
  std::vector<BoundaryImage> humans;
  for (const auto& rows : c.humans) humans.push_back(boundariesOfLabels(labelsFromRows(rows)));
  const std::vector<double> t = benchmarkThresholds(5);
  for (const auto& counts : {evaluateBoundaryMap(map, humans, t, c.maxDist),
                             evaluateBoundaryMapReference(map, humans, t, c.maxDist)}) {
    ASSERT_EQ(counts.size(), 5u);
    for (const BoundaryCounts& got : counts) {
      EXPECT_EQ(got.cntR, c.want.cntR);
      EXPECT_EQ(got.sumR, c.want.sumR);
      EXPECT_EQ(got.cntP, c.want.cntP);
      EXPECT_EQ(got.sumP, c.want.sumP);
    }
  }
}

// Ten by ten: A splits at column 4; B also splits A's left part at row 4.
const std::vector<std::string> humanA = {"aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb",
                                         "aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb",
                                         "aaaaabbbbb", "aaaaabbbbb"};
const std::vector<std::string> humanB = {"aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb",
                                         "aaaaabbbbb", "cccccbbbbb", "cccccbbbbb", "cccccbbbbb",
                                         "cccccbbbbb", "cccccbbbbb"};
const std::vector<std::string> boundaryA = {"....#.....", "....#.....", "....#.....", "....#.....",
                                            "....#.....", "....#.....", "....#.....", "....#.....",
                                            "....#.....", "....#....."};
const std::vector<std::string> boundaryB = {"....#.....", "....#.....", "....#.....", "....#.....",
                                            "#####.....", "....#.....", "....#.....", "....#.....",
                                            "....#.....", "....#....."};
const std::vector<std::string> shiftedA = {".....#....", ".....#....", ".....#....", ".....#....",
                                           ".....#....", ".....#....", ".....#....", ".....#....",
                                           ".....#....", ".....#...."};
const std::vector<std::string> emptyMap(10, "..........");

// The diagonal is sqrt(200) = 14.14 pixels: 0.1 reaches 1.41 pixels, 0.05 0.71.
TEST(EvaluateBoundaryMap, HandWorkedCounts) {
  const CountsCase cases[] = {
      // The truth itself: everything matched, P = R = 1.
      {"map is the truth", boundaryA, {humanA}, 0.0075, {10, 10, 10, 10}},
      {"map is the truth of two", boundaryA, {humanA, humanA}, 0.0075, {20, 20, 10, 10}},
      // One pixel off: within 1.41 pixels still all matched, below a pixel nothing.
      {"shifted, tolerance 1.41", shiftedA, {humanA}, 0.1, {10, 10, 10, 10}},
      {"shifted, tolerance 0.71", shiftedA, {humanA}, 0.05, {0, 10, 0, 10}},
      // Human B's boundary is drawn as boundaryB and thinned: the junction
      // (4,4) goes (its neighbours stay 8-connected), 13 pixels are left.
      {"empty map", emptyMap, {humanA, humanB}, 0.1, {0, 23, 0, 0}},
      // Human A's boundary against A and B: all of A; B's 13 but for (4,4),
      // so R = 19 / 23 at tolerance 0, and P = 1.
      {"human A as the map", boundaryA, {humanA, humanB}, 0.0, {19, 23, 10, 10}},
      // Human B's boundary against A. Thinning takes the junction (4,4) out
      // (its neighbours stay 8-connected), leaving 13 pixels; A's (4,4) pairs
      // with (3,4), one pixel away: R = 1, P = 10 / 13.
      {"human B as the map", boundaryB, {humanA}, 0.1, {10, 10, 10, 13}},
  };
  for (const CountsCase& c : cases) expectCounts(c);
}

TEST(ThinBoundaries, KeepsAStraightLineAndRemovesAJunctionPixel) {
  std::vector<uint8_t> line = fixtures::boundaryFromRows(boundaryA).pixels;
  thinBoundaries(line, 10, 10);
  EXPECT_EQ(line, fixtures::boundaryFromRows(boundaryA).pixels);
  std::vector<uint8_t> t = fixtures::boundaryFromRows(boundaryB).pixels;
  thinBoundaries(t, 10, 10);
  std::vector<uint8_t> want = fixtures::boundaryFromRows(boundaryB).pixels;
  want[4 * 10 + 4] = 0;
  EXPECT_EQ(t, want);
}

TEST(EvaluateBoundaryMap, AgreesWithTheReferenceOnRandomMaps) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> value(0, 255), label(0, 3);
  for (int repeat = 0; repeat < 6; ++repeat) {
    const int w = 12 + 3 * repeat, h = 9 + 2 * repeat;
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    GreyMap grey{w, h, {}};
    for (int i = 0; i < w * h; ++i) grey.values.push_back(uint8_t(value(random) / 64 * 85));
    const StrengthMap map = strengthOf(grey);
    std::vector<BoundaryImage> humans;
    for (int k = 0; k < 3; ++k) {
      // Blocky label maps: a label per 3 x 3 cell.
      LabelImage l{w, h, {}};
      std::vector<int32_t> cells(size_t((w / 3 + 1) * (h / 3 + 1)));
      for (int32_t& c : cells) c = label(random);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          l.labels.push_back(cells[size_t((y / 3) * (w / 3 + 1) + x / 3)]);
      humans.push_back(boundariesOfLabels(l));
    }
    // More thresholds than map values: neighbours with one cut share their counts.
    const int n = repeat % 2 == 0 ? 7 : 40;
    const auto fast = evaluateBoundaryMap(map, humans, benchmarkThresholds(n), 0.05);
    const auto slow = evaluateBoundaryMapReference(map, humans, benchmarkThresholds(n), 0.05);
    ASSERT_EQ(fast.size(), size_t(n));
    for (size_t t = 0; t < fast.size(); ++t) {
      EXPECT_EQ(fast[t].cntR, slow[t].cntR);
      EXPECT_EQ(fast[t].sumR, slow[t].sumR);
      EXPECT_EQ(fast[t].sumP, slow[t].sumP);
      EXPECT_LE(fast[t].cntP, fast[t].sumP);
    }
  }
}

TEST(FMeasure, HarmonicMeanAndZero) {
  EXPECT_DOUBLE_EQ(fMeasure(1, 1), 1);
  EXPECT_DOUBLE_EQ(fMeasure(0.5, 1), 2.0 / 3.0);
  EXPECT_EQ(fMeasure(0, 0), 0);
  EXPECT_EQ(ratio(3, 0), 0);
}

TEST(AveragePrecision, HandMadeCurves) {
  struct Case {
    const char* name;
    std::vector<double> recall, precision;
    double ap;
  };
  const Case cases[] = {
      // P = 0.9 - R / 2 for R in 0.2..0.8: 0.01 x sum over R = 0.20..0.80 = 0.3965.
      {"line", {0.8, 0.6, 0.4, 0.2}, {0.5, 0.6, 0.7, 0.8}, 0.3965},
      // Recall 0.5 twice: the first threshold's precision, 0.4, counts.
      // R 0..0.5: P = 1 - 1.2 R, sum 35.7; R 0.51..1: P = 0.4 - 0.4 (R - 0.5) / 0.5, sum 14.9.
      {"repeated recall", {1, 0.5, 0.5, 0}, {0.2, 0.4, 0.6, 1.0}, 0.506},
      {"one recall", {0.5, 0.5}, {0.2, 0.9}, 0.0},
      {"empty", {}, {}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(averagePrecision(c.recall, c.precision), c.ap, 1e-12);
  }
}

TEST(RecallAtHalfPrecision, HandMadeCurves) {
  struct Case {
    const char* name;
    std::vector<double> recall, precision;
    double r50;
  };
  const Case cases[] = {
      {"between two points", {0.9, 0.5}, {0.3, 0.7}, 0.7},
      {"flat", {1, 0.5, 0.5, 0}, {0.2, 0.4, 0.6, 1.0}, 0.5},
      {"all above one half", {0.9, 0.4}, {0.6, 0.8}, 0.9},
      {"never one half", {0.9, 0.4}, {0.1, 0.3}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(recallAtHalfPrecision(c.recall, c.precision), c.r50, 1e-12);
  }
}

TEST(BestInterpolatedF, BetweenThresholdsAtHundredthSteps) {
  // R falls from 1 to 0 while P rises from 0 to 1: F = 2 d (1 - d), largest at
  // d = 1/2, which the steps d = k / 99 straddle: k = 49 gives 2 (49 / 99) (50 / 99).
  const PrPoint best = bestInterpolatedF({0.2, 0.4}, {1, 0}, {0, 1});
  EXPECT_NEAR(best.f, 2 * 49.0 / 99 * 50.0 / 99, 1e-12);
  EXPECT_NEAR(best.threshold, 0.2 + 0.2 * (best.precision), 1e-12);
  EXPECT_TRUE(std::abs(best.precision - 49.0 / 99) < 1e-12 ||
              std::abs(best.precision - 50.0 / 99) < 1e-12);
  // A single threshold is its own best.
  const PrPoint one = bestInterpolatedF({0.5}, {0.5}, {1});
  EXPECT_DOUBLE_EQ(one.f, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(one.threshold, 0.5);
}

TEST(SummariseBoundaries, OdsSumsCountsOisTakesEachImagesBest) {
  // Image A is best at the first threshold (F 0.8 against 0.667), B at the
  // second (0.75 against 0.2).
  const std::vector<std::vector<BoundaryCounts>> counts = {
      {{8, 10, 8, 10}, {5, 10, 5, 5}},
      {{2, 10, 2, 10}, {6, 10, 6, 6}},
  };
  const BoundarySummary s = summariseBoundaries({0.25, 0.5}, counts);
  // OIS: (8 + 6) / 20 recall, (8 + 6) / (10 + 6) precision.
  EXPECT_DOUBLE_EQ(s.ois.recall, 0.7);
  EXPECT_DOUBLE_EQ(s.ois.precision, 0.875);
  EXPECT_DOUBLE_EQ(s.ois.f, 2 * 0.7 * 0.875 / 1.575);
  // The curve: R 0.5 and 0.55, P 0.5 and 11 / 11 = 1.
  ASSERT_EQ(s.curve.size(), 2u);
  EXPECT_DOUBLE_EQ(s.curve[0].recall, 0.5);
  EXPECT_DOUBLE_EQ(s.curve[0].precision, 0.5);
  EXPECT_DOUBLE_EQ(s.curve[1].recall, 0.55);
  EXPECT_DOUBLE_EQ(s.curve[1].precision, 1.0);
  // F rises along the segment, so ODS is at the second threshold.
  EXPECT_DOUBLE_EQ(s.ods.threshold, 0.5);
  EXPECT_DOUBLE_EQ(s.ods.f, 2 * 0.55 / 1.55);
  ASSERT_EQ(s.imageBest.size(), 2u);
  EXPECT_DOUBLE_EQ(s.imageBest[0].f, 0.8);
  EXPECT_DOUBLE_EQ(s.imageBest[1].f, 0.75);
}

}  // namespace

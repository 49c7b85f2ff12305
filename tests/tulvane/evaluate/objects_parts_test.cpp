// Objects-and-parts precision and recall on hand-worked partitions, the
// partitions of contour maps, the summary over images, and the published
// per-image evaluation of the classic hierarchy on the benchmark's val half.
#include "tulvane/evaluate/objects_parts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

using namespace tulvane;

namespace {

using fixtures::labelsFromRows;

struct Case {
  const char* name;
  std::vector<std::string> partition;
  std::vector<std::vector<std::string>> humans;
  double precision, recall;
};

// Rows of `width` x `height` of `fill`, with `marks` (row, column, label) set.
std::vector<std::string> filled(int width, int height, char fill,
                                const std::vector<std::tuple<int, int, char>>& marks) {
  std::vector<std::string> rows(size_t(height), std::string(size_t(width), fill));
  for (const auto& [y, x, c] : marks) rows[size_t(y)][size_t(x)] = c;
  return rows;
}

TEST(ObjectsAndParts, HandWorkedPartitions) {
  // clang-format off
  const Case cases[] = {
      // Every region an object of itself.
      {"itself", {"aab", "aab", "ccb"}, {{"AAB", "AAB", "CCB"}}, 1, 1},
      // O_S = 9 / 10 is an object (>=); the human's 1-pixel region counts (0.9 < 0.99) but is
      // nothing: O_S = 0.1 < 0.25.
      {"object at the bound", {"aaaaaaaaaa"}, {{"AAAAAAAAAB"}}, 1, 0.5},
      // One region over two halves: each half a part of the human's (O_G 1, O_S 0.5), the
      // region fragmented into them: 0.5 + 0.5.
      {"under-segmented", {"aa", "aa"}, {{"AA", "BB"}}, 1, 0.2 / 2},
      // Four quarters of one region: each a part (O_S 1, O_G 0.25 >=), the region their
      // fragments 4 x 0.25.
      {"quarters", {"abcd"}, {{"AAAA"}}, 0.1, 1},
      // Eighths are below the part share: nothing for precision, fragments for recall.
      {"eighths", {"abcdefgh"}, {{"AAAAAAAA"}}, 0, 1},
      // A noise pixel inside: a (O_G 7/8) a part; the human region the fragments 7/8 + 1/8.
      {"noise", {"aaaa", "abaa"}, {{"AAAA", "AAAA"}}, 0.1 / 2, 1},
      // x: 8 of its 9 pixels in A (O_S 8/9 < 0.9), A a part of it, x fragmented into A;
      // y and z parts of B (O_S 1, O_G 3/8 and 1/2), B their fragments 3/8 + 1/2.
      {"mixed", {"xxxx", "xxxx", "xyyy", "zzzz"}, {{"AAAA", "AAAA", "BBBB", "BBBB"}},
       (8.0 / 9 + 0.2) / 3, (0.875 + 0.1) / 2},
      // Object for the second human wins over part for the first.
      {"object over part", {"aabb"}, {{"AAAA"}, {"AABB"}}, 1, (1.0 + 2) / 3},
      // The partition's fragments over both humans (4 x 0.25 and 2 x 0.5) halved; every human
      // region a part.
      {"fragments of two humans", {"aaaa"}, {{"ABCD"}, {"AABB"}}, 1, 0.6 / 6},
      // 99 + 1 pixels: the 1-pixel region is the last 1 % and does not count.
      {"last one percent", filled(10, 10, 'a', {{4, 4, 'b'}}), {filled(10, 10, 'A', {})}, 1, 1},
      // 196 + 2 + 2 pixels: one 2-pixel region counts, the other is the last 1 %; of equal
      // areas the later in the scan (b) goes first and counts. c, which does not, would have
      // fragments 2 x 0.5 over the human's two 1-pixel regions (which do not count either).
      {"equal areas at the cut",
       filled(20, 10, 'a', {{2, 3, 'c'}, {2, 4, 'c'}, {7, 10, 'b'}, {7, 11, 'b'}}),
       {filled(20, 10, 'A', {{2, 3, 'P'}, {2, 4, 'Q'}})}, 0.5, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LabelImage> humans;
    for (const auto& rows : c.humans) humans.push_back(labelsFromRows(rows));
    const FopScores s = objectsAndParts(labelsFromRows(c.partition), prepareFopTruth(humans));
    EXPECT_NEAR(s.precision, c.precision, 1e-12);
    EXPECT_NEAR(s.recall, c.recall, 1e-12);
  }
}

TEST(ObjectsAndParts, FOfPrecisionAndRecall) {
  EXPECT_EQ(fopF({0, 0}), 0);
  EXPECT_DOUBLE_EQ(fopF({0.5, 1}), 2 * 0.5 / 1.5);
  EXPECT_EQ(fopF({1, 0}), 0);
}

// Labels over a range far wider than the image (numbered through a hash map)
// score as the same partition with small labels (numbered through a table).
TEST(ObjectsAndParts, WideLabelsAsNarrowOnes) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const int w = 1 + int(random() % 30), h = 1 + int(random() % 20);
    LabelImage narrow{w, h, std::vector<int32_t>(size_t(w) * h)};
    for (int32_t& v : narrow.labels) v = int32_t(random() % 6);
    LabelImage wide = narrow;
    for (int32_t& v : wide.labels) v = v % 2 == 0 ? -2000000000 + v : 2000000000 - v;
    LabelImage human{w, h, std::vector<int32_t>(size_t(w) * h)};
    for (int32_t& v : human.labels) v = int32_t(random() % 3);
    const FopTruth truth = prepareFopTruth({human});
    const FopScores a = objectsAndParts(narrow, truth), b = objectsAndParts(wide, truth);
    EXPECT_EQ(a.precision, b.precision);
    EXPECT_EQ(a.recall, b.recall);
  }
}

// 2 x 2 pixels on the 5 x 5 grid: edges at (1, 2), (2, 1), (2, 3), (3, 2); the vertex
// (2, 2) is a contour whatever its value, so pixels never join diagonally.
TEST(ObjectsAndParts, ContourMapPartitions) {
  // clang-format off
  const std::vector<double> ucm = {
      0, 0,   0,   0,   0,
      0, 0,   0.3, 0,   0,
      0, 0.6, 0,   0.6, 0,
      0, 0,   0.8, 0,   0,
      0, 0,   0,   0,   0};
  // clang-format on
  struct Level {
    double t;
    std::vector<int32_t> labels;
  };
  const Level levels[] = {
      {0.1, {0, 1, 2, 3}}, {0.3, {0, 0, 1, 2}}, {0.6, {0, 0, 0, 0}}, {0.7, {0, 0, 0, 0}}};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.t);
    const LabelImage p = ucmFopPartition(ucm, 5, 5, l.t);
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 2);
    EXPECT_EQ(p.labels, l.labels);
  }
  // Only (1, 2) and (3, 2) low: the pixels of each row join, the rows stay apart.
  std::vector<double> rows = ucm;
  rows[2 * 5 + 1] = rows[2 * 5 + 3] = 0.9;
  EXPECT_EQ(ucmFopPartition(rows, 5, 5, 0.85).labels, (std::vector<int32_t>{0, 0, 1, 1}));
}

// The partitions of random contour maps scored at once equal each partition scored alone.
TEST(ObjectsAndParts, ContourMapScoresAsEachPartition) {
  std::mt19937 random(35);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const int w = 1 + int(random() % 12), h = 1 + int(random() % 9);
    const int W = 2 * w + 1, H = 2 * h + 1;
    std::vector<double> ucm(size_t(W) * H);
    for (double& v : ucm) v = double(random() % 10) / 10;
    std::vector<LabelImage> humans;
    for (int k = 0; k < 3; ++k) {
      LabelImage human{w, h, std::vector<int32_t>(size_t(w) * h)};
      for (int32_t& v : human.labels) v = int32_t(random() % 4);
      humans.push_back(human);
    }
    const FopTruth truth = prepareFopTruth(humans);
    const std::vector<double> thresholds = {0.05, 0.25, 0.35, 0.55, 0.95};
    const std::vector<FopScores> all = ucmObjectsAndParts(ucm, W, H, thresholds, truth);
    ASSERT_EQ(all.size(), thresholds.size());
    for (size_t t = 0; t < thresholds.size(); ++t) {
      const FopScores one = objectsAndParts(ucmFopPartition(ucm, W, H, thresholds[t]), truth);
      EXPECT_EQ(all[t].precision, one.precision);
      EXPECT_EQ(all[t].recall, one.recall);
    }
  }
}

// Means per level; ODS at level 2; OIS image 1 at level 2, image 2 at level 1 (F 0.6 at
// levels 1 and 2: the first); AP over the points (0.25, 0.5) (level 4, the last of recall
// 0.25), (0.5, 0.625), (0.75, 0.375): 0.01 x (sum over R = 0.25 ... 0.75).
TEST(ObjectsAndParts, SummaryOverImages) {
  const std::vector<std::vector<int64_t>> levels = {{1, 2, 3, 4}, {1, 2, 3, 4}};
  const std::vector<std::vector<FopScores>> scores = {
      {{0.25, 0.75}, {0.5, 0.5}, {0.75, 0.25}, {0.5, 0.25}},
      {{0.5, 0.75}, {0.75, 0.5}, {1, 0.25}, {0.5, 0.25}}};
  const FopSummary s = summariseFop(levels, scores, {1, 2, 3, 4});
  ASSERT_EQ(s.curve.size(), 4u);
  EXPECT_DOUBLE_EQ(s.curve[0].precision, 0.375);
  EXPECT_DOUBLE_EQ(s.curve[0].recall, 0.75);
  EXPECT_EQ(s.ods.level, 2);
  EXPECT_DOUBLE_EQ(s.ods.precision, 0.625);
  EXPECT_DOUBLE_EQ(s.ods.recall, 0.5);
  EXPECT_DOUBLE_EQ(s.ods.f, 2 * 0.625 * 0.5 / 1.125);
  ASSERT_EQ(s.imageBest.size(), 2u);
  EXPECT_EQ(s.imageBest[0].level, 2);
  EXPECT_EQ(s.imageBest[1].level, 1);
  EXPECT_DOUBLE_EQ(s.ois.precision, 0.5);
  EXPECT_DOUBLE_EQ(s.ois.recall, 0.625);
  EXPECT_DOUBLE_EQ(s.ap, (26 * 0.5 + 0.5 * 3.25 + 25 * 1.125 - 15.75) / 100);
  EXPECT_NEAR(s.ap, 0.27, 1e-12);
}

// The published evaluation (F, P, R per image and threshold) when the shared
// data is present: every figure reproduced to its printed digits.
TEST(ObjectsAndParts, PublishedValEvaluation) {
  const std::string bsds = SHARED_BSDS_DIR;
  const std::string seism = bsds + "/seism";
  std::ifstream list(seism + "/val.txt");
  if (!list) GTEST_SKIP() << "no published evaluation at " << seism;
  std::vector<std::string> ids;
  for (std::string id; list >> id;) ids.push_back(id);
  ASSERT_EQ(ids.size(), 100u);
  std::vector<double> thresholds;
  for (int k = 1; k <= 99; ++k) thresholds.push_back(k / 100.0);
  // rows[t][i]: F, P, R
  std::vector<std::vector<std::vector<double>>> rows(thresholds.size());
  for (size_t t = 0; t < thresholds.size(); ++t) {
    char name[64];
    std::snprintf(name, sizeof name, "/gPb-UCM/val_fop_%.2f.txt", thresholds[t]);
    std::ifstream in(seism + name);
    ASSERT_TRUE(in) << name;
    for (size_t i = 0; i < ids.size(); ++i) {
      std::vector<double> row(3);
      in >> row[0] >> row[1] >> row[2];
      rows[t].push_back(row);
    }
    ASSERT_TRUE(in) << name;
  }
  size_t wrong = 0;
  std::vector<std::vector<int64_t>> levels(ids.size());
  std::vector<std::vector<FopScores>> scores(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    std::vector<double> ucm;
    int rowsN = 0, cols = 0;
    std::string error;
    ASSERT_TRUE(
        readContourMatFile(bsds + "/BSDS500/ucm2/val/" + ids[i] + ".mat", ucm, rowsN, cols, error))
        << error;
    std::vector<HumanSegmentation> humans;
    ASSERT_TRUE(
        readMatTruth(bsds + "/BSDS500/data/groundTruth/val/" + ids[i] + ".mat", humans, error))
        << error;
    std::vector<LabelImage> truth;
    for (HumanSegmentation& h : humans) truth.push_back(std::move(h.segmentation));
    scores[i] = ucmObjectsAndParts(ucm, cols, rowsN, thresholds, prepareFopTruth(truth));
    for (size_t t = 0; t < thresholds.size(); ++t) {
      levels[i].push_back(int64_t(t) + 1);
      const FopScores& s = scores[i][t];
      const double got[3] = {printedFop(fopF(s)), printedFop(s.precision), printedFop(s.recall)};
      bool same = true;
      for (int k = 0; k < 3; ++k) same = same && std::fabs(got[k] - rows[t][i][k]) < 5e-7;
      if (!same && ++wrong <= 10)
        ADD_FAILURE() << "t " << thresholds[t] << ": got " << got[0] << " " << got[1] << " "
                      << got[2] << ", published " << rows[t][i][0] << " " << rows[t][i][1] << " "
                      << rows[t][i][2];
    }
  }
  EXPECT_EQ(wrong, 0u);
  const FopSummary s = summariseFop(levels, scores, levels[0]);
  EXPECT_EQ(s.ods.level, 24);
  EXPECT_NEAR(s.ods.f, 0.332, 5e-4);
  EXPECT_NEAR(s.ods.precision, 0.4293, 5e-5);
  EXPECT_NEAR(s.ods.recall, 0.2701, 5e-5);
  EXPECT_NEAR(s.ois.f, 0.380, 5e-4);
  EXPECT_NEAR(s.ap, 0.226, 5e-4);
  std::printf("ODS %.6f (level %ld, P %.6f, R %.6f) OIS %.6f AP %.6f\n", s.ods.f, long(s.ods.level),
              s.ods.precision, s.ods.recall, s.ois.f, s.ap);
}

}  // namespace

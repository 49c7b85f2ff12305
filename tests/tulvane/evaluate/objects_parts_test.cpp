// Objects-and-parts precision and recall on hand-worked partitions, the
// partitions of contour maps, the summary over images, and the published
// per-image evaluation of the classic hierarchy on the benchmark's val half.
#include "tulvane/evaluate/objects_parts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

namespace {

using fixtures::labelsFromRows;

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
    ASSERT_TRUE(readContourMatFile(bsds + "/BSDS500/ucm2/val/" + ids[i] + ".mat", ucm, rowsN,
                                   cols, error))
        << error;
    std::vector<HumanSegmentation> humans;
    ASSERT_TRUE(readMatTruth(bsds + "/BSDS500/data/groundTruth/val/" + ids[i] + ".mat", humans,
                             error))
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

// The public benchmark's own five-image kit (tests/fixtures/bsds_kit): each of
// its five runs made again by TulvaneEvaluate, every file compared with the
// benchmark's expected one, column by column.
//
// The benchmark's random outlier edges make its own runs on one input differ
// by up to 2.7e-4; ours are deterministic and land within 5e-4 of every
// aggregate (ODS, OIS, AP and their recall and precision), within 2e-4 of
// every region figure. Its per-threshold and per-image boundary rows are its
// noise of single images: within 1e-3 per threshold, 2e-3 per image.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace {

using test_support::readWholeFile;
using test_support::runProgram;
using test_support::TempDir;

const std::string program = TULVANE_EVALUATE_BIN;
const std::string kit = std::string(FIXTURES_DIR) + "/bsds_kit";

std::vector<std::vector<double>> numbers(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

struct KitFile {
  const char* name;
  double tolerance;
};

struct KitRun {
  const char* run;
  const char* results;
  std::vector<KitFile> files;
};

TEST(BenchmarkKit, EveryRunAsTheBenchmarksExpectedFiles) {
  const std::vector<KitFile> boundary = {
      {"eval_bdry.txt", 5e-4}, {"eval_bdry_thr.txt", 1e-3}, {"eval_bdry_img.txt", 2e-3}};
  const std::vector<KitFile> region = {{"eval_cover.txt", 2e-4},
                                       {"eval_cover_th.txt", 2e-4},
                                       {"eval_cover_img.txt", 2e-4},
                                       {"eval_RI_VOI.txt", 2e-4},
                                       {"eval_RI_VOI_thr.txt", 2e-4}};
  std::vector<KitFile> all = boundary;
  all.insert(all.end(), region.begin(), region.end());
  const KitRun runs[] = {{"test_1", "ucm2", all},
                         {"test_2", "png", boundary},
                         {"test_3", "segs", boundary},
                         {"test_4", "segs", all},
                         {"test_5", "segs", region}};
  for (const KitRun& run : runs) {
    SCOPED_TRACE(run.run);
    TempDir dir;
    const std::string out = dir.file("out");
    const auto r = runProgram({program, "--truth", kit + "/groundTruth", "--results",
                               kit + "/" + run.results, "--thresholds", "5", "--out", out});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const KitFile& file : run.files) {
      SCOPED_TRACE(file.name);
      const auto want = numbers(readWholeFile(kit + "/" + run.run + "/" + file.name));
      const auto got = numbers(readWholeFile(out + "/" + file.name));
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size()) << "row " << i;
        for (size_t k = 0; k < want[i].size(); ++k)
          EXPECT_NEAR(got[i][k], want[i][k], file.tolerance) << "row " << i << ", column " << k;
      }
    }
  }
}

}  // namespace

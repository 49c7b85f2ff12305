// The report: table, CSV and JSON bytes for hand-made results, the plot, and
// the all-or-nothing writing of the files.
#include "tulvane/evaluate/evaluation_report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

using namespace tulvane;

namespace {

namespace fs = std::filesystem;
using test_support::readWholeFile;
using test_support::TempDir;

// Each entry of counts is cntR, sumR, cntP, sumP for one image at one threshold; recall is cntR /
// sumR and precision cntP / sumP. The two images peak at different thresholds, so ODS and OIS come
// out different. The comma in the second name brings the CSV quoting into play.
BoundaryResults handMadeBoundaries() {
  BoundaryResults r;
  r.stems = {"img", "a,b"};
  r.thresholds = {0.25, 0.5};
  r.maxDist = 0.0075;
  r.counts = {{{8, 10, 8, 10}, {5, 10, 5, 5}}, {{2, 10, 2, 10}, {6, 10, 6, 6}}};
  // Summed over both images, threshold 0.25 has recall 10/20 and precision 10/20, F 0.5; threshold
  // 0.5 has 11/20 and 11/11, F 0.7097, and so becomes the ODS.
  r.summary = summariseBoundaries(r.thresholds, r.counts);
  return r;
}

// Level 10 beats level 5 on every measure, so each best level in the expected output is 10. For
// VoI the lower value wins: 0 against 1.5.
RegionResults handMadeRegions() {
  RegionResults r;
  r.stems = {"img"};
  ImageRegionScores image;
  image.levels = {5, 10};
  // In order: covering cnt and sum, machine cnt and sum, PRI, VoI, then precision and recall for
  // objects and parts. Level 5 thus has covering 2/4 = 0.5, machine covering 3/4 = 0.75 and F = 2
  // x 0.5 x 0.25 / 0.75 = 1/3.
  image.scores = {{2, 4, 3, 4, 0.5, 1.5, {0.5, 0.25}}, {4, 4, 4, 4, 1, 0, {1, 1}}};
  image.bestCnt = 4;
  image.bestSum = 4;
  r.images = {image};
  summariseRegions(r.images, r.summary);
  return r;
}

// OIS adds up the counts at each image's own best threshold: recall (8 + 6) / (10 + 10) = 0.7,
// precision (8 + 6) / (10 + 6) = 0.875, F 0.7778. The name a,b stands unquoted here, unlike in the
// CSV.
TEST(BoundaryTable, ImagesThenTheSummary) {
  const BoundaryResults r = handMadeBoundaries();
  // Image img: best at 0.25 (F 0.8); a,b at 0.5 (F 0.75). ODS at 0.5: R 0.55, P 1.
  // AP: P = 0.5 + 10 (R - 0.5) at R = 0.50 ... 0.55, summing 4.5. R50 at P = 0.5: 0.5.
  EXPECT_EQ(boundaryTable(r),
            "Boundaries: images 2, thresholds 2, max-dist 0.0075\n"
            "image  threshold    recall precision         F\n"
            "img       0.2500    0.8000    0.8000    0.8000\n"
            "a,b       0.5000    0.6000    1.0000    0.7500\n"
            "ODS       0.5000    0.5500    1.0000    0.7097\n"
            "OIS                 0.7000    0.8750    0.7778\n"
            "AP                                      0.0450\n"
            "R50       0.5000\n");
}

// With a single image, ODS and OIS repeat that image's values. For the AP, recall 0.25 to 1.00 in
// steps of 0.01 makes 76 points, and their distances from 0.25 sum to 0.01 x 75 x 76 / 2 = 28.5,
// giving 0.01 x (38 + 19) = 0.57.
TEST(RegionTable, ImagesThenTheSummary) {
  EXPECT_EQ(regionTable(handMadeRegions()),
            "Regions: images 1, levels in common 2\n"
            "image   covering  level       PRI  level       VoI  level\n"
            "img       1.0000     10    1.0000     10    0.0000     10\n"
            "ODS       1.0000     10    1.0000     10    0.0000     10\n"
            "OIS       1.0000           1.0000           0.0000\n"
            "Best      1.0000\n"
            // Objects and parts: level 5 F 1/3, level 10 F 1; AP from (0.25, 0.5) to (1, 1):
            // 0.01 x (76 x 0.5 + (2/3) x 28.5).
            "Objects and parts\n"
            "image       F_op  level precision    recall\n"
            "img       1.0000     10    1.0000    1.0000\n"
            "ODS       1.0000     10    1.0000    1.0000\n"
            "OIS       1.0000           1.0000    1.0000\n"
            "AP        0.5700\n");
}

TEST(ReportFiles, CsvAndJsonBytes) {
  const BoundaryResults b = handMadeBoundaries();
  const RegionResults r = handMadeRegions();
  const std::vector<ReportFile> files = reportFiles(&b, &r);
  std::vector<std::string> names;
  for (const ReportFile& f : files) names.push_back(f.first);
  // The order counts as well as the names, because the checks below pick files by index.
  EXPECT_EQ(names, (std::vector<std::string>{"boundary_counts.csv", "boundary_thresholds.csv",
                                             "boundary_images.csv", "region_levels.csv",
                                             "region_images.csv", "summary.json", "pr_curve.png",
                                             "pr_fop.png"}));
  // Rows run image by image, then by threshold, and only the name holding a comma gets quotes.
  EXPECT_EQ(files[0].second,
            "image,threshold,cntR,sumR,cntP,sumP\n"
            "img,0.250000,8,10,8,10\n"
            "img,0.500000,5,10,5,5\n"
            "\"a,b\",0.250000,2,10,2,10\n"
            "\"a,b\",0.500000,6,10,6,6\n");
  EXPECT_EQ(files[1].second,
            "threshold,recall,precision,f\n"
            "0.250000,0.500000,0.500000,0.500000\n"
            "0.500000,0.550000,1.000000,0.709677\n");
  EXPECT_EQ(
      files[3].second,
      "image,level,covering_cnt,covering_sum,machine_cnt,machine_sum,covering,machine_covering,"
      "pri,voi,fop_precision,fop_recall,fop_f\n"
      "img,5,2.000000,4,3.000000,4,0.500000,0.750000,0.500000,1.500000,0.500000,0.250000,0.333333\n"
      "img,10,4.000000,4,4.000000,4,1.000000,1.000000,1.000000,0.000000,1.000000,1.000000,"
      "1.000000\n");
  EXPECT_EQ(files[4].second,
            "image,covering_level,covering,pri_level,pri,voi_level,voi,fop_level,fop_precision,"
            "fop_recall,fop_f\n"
            "img,10,1.000000,10,1.000000,10,0.000000,10,1.000000,1.000000,1.000000\n");
  EXPECT_EQ(files[5].second,
            "{\n"
            "  \"images\": 2,\n"
            "  \"thresholds\": 2,\n"
            "  \"max_dist\": 0.0075,\n"
            "  \"ods\": {\"f\": 0.709677, \"precision\": 1.000000, \"recall\": 0.550000, "
            "\"threshold\": 0.500000},\n"
            "  \"ois\": {\"f\": 0.777778, \"precision\": 0.875000, \"recall\": 0.700000},\n"
            "  \"ap\": 0.045000,\n"
            "  \"r50\": 0.500000,\n"
            "  \"regions\": {\"images\": 1, \"levels_in_common\": 2,\n"
            "    \"covering\": {\"ods\": 1.000000, \"ods_level\": 10, \"ois\": 1.000000, \"best\": "
            "1.000000},\n"
            "    \"pri\": {\"ods\": 1.000000, \"ods_level\": 10, \"ois\": 1.000000},\n"
            "    \"voi\": {\"ods\": 0.000000, \"ods_level\": 10, \"ois\": 0.000000},\n"
            "    \"fop\": {\"ods\": 1.000000, \"ods_level\": 10, \"ods_precision\": 1.000000, "
            "\"ods_recall\": 1.000000, \"ois\": 1.000000, \"ois_precision\": 1.000000, "
            "\"ois_recall\": 1.000000, \"ap\": 0.570000}}\n"
            "}\n");
  // Regions alone: no boundary keys, no boundary plot; the objects-and-parts plot.
  const std::vector<ReportFile> only = reportFiles(nullptr, &r);
  // What remains is region_levels.csv, region_images.csv, summary.json and pr_fop.png, so index 2
  // is now the JSON.
  ASSERT_EQ(only.size(), 4u);
  EXPECT_EQ(only[3].first, "pr_fop.png");
  // The regions also have "ods" keys, but a number follows those; the brace and "f" occur only in
  // the boundary entry.
  EXPECT_EQ(only[2].second.find("\"ods\": {\"f\""), std::string::npos);
}

TEST(DrawPrCurve, SameSummarySamePictureWithTheOdsPointMarked) {
  const BoundaryResults b = handMadeBoundaries();
  const cv::Mat a = drawPrCurve(b.summary), c = drawPrCurve(b.summary);
  ASSERT_EQ(a.size(), cv::Size(640, 640));
  ASSERT_EQ(a.type(), CV_8UC3);
  // A largest difference of 0 means that every channel of every pixel agrees.
  EXPECT_EQ(cv::norm(a, c, cv::NORM_INF), 0);
  // ODS at recall 0.55, precision 1: plot x 70 + 0.55 x 540, y 50.
  const cv::Vec3b ods = a.at<cv::Vec3b>(50, 70 + 297);
  // OpenCV keeps colours as blue, green, red, so this is a red mark. The lookup above takes the
  // row first, then the column 70 + 297 = 367.
  EXPECT_EQ(ods, cv::Vec3b(40, 40, 220));
}

TEST(WriteReport, AllFilesOrNone) {
  TempDir dir;
  const std::vector<ReportFile> files = {{"a.csv", "1\n"}, {"b.json", "{}\n"}};
  std::string error;
  // A new folder appears with everything in it.
  ASSERT_TRUE(writeReport(dir.file("new"), files, error)) << error;
  EXPECT_EQ(readWholeFile(dir.file("new/a.csv")), "1\n");
  EXPECT_EQ(readWholeFile(dir.file("new/b.json")), "{}\n");
  // An existing folder keeps what else it holds and gets the files replaced.
  fs::create_directory(dir.file("old"));
  test_support::writeWholeFile(dir.file("old/a.csv"), "stale");
  test_support::writeWholeFile(dir.file("old/keep.txt"), "mine");
  // The trailing slash must lead to the same folder as the path without it.
  ASSERT_TRUE(writeReport(dir.file("old/"), files, error)) << error;
  EXPECT_EQ(readWholeFile(dir.file("old/a.csv")), "1\n");
  EXPECT_EQ(readWholeFile(dir.file("old/keep.txt")), "mine");
  // Expected are a.csv, b.json and keep.txt.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.file("old")))
    entries += e.path().filename() != "";
  EXPECT_EQ(entries, 3u);  // no temporary folder left

  // Failures leave nothing behind.
  EXPECT_FALSE(writeReport(dir.file("missing/out"), files, error));
  // The parent folder does not exist either, and the writer must refuse instead of creating the
  // whole path.
  EXPECT_EQ(error, "Cannot write into " + dir.file("missing/out"));
  test_support::writeWholeFile(dir.file("plain"), "x");
  EXPECT_FALSE(writeReport(dir.file("plain"), files, error));
  EXPECT_EQ(error, "Cannot write into " + dir.file("plain") + ": it is not a folder");
  // A file name taken by a folder inside the output cannot be written.
  fs::create_directory(dir.file("blocked"));
  // The folder blocks only b.json. Since a.csv comes earlier in the list and has nothing in its
  // way, its absence afterwards shows that one failing file keeps the whole set out.
  fs::create_directory(dir.file("blocked/b.json"));
  EXPECT_FALSE(writeReport(dir.file("blocked"), files, error));
  EXPECT_FALSE(fs::exists(dir.file("blocked/a.csv")));
  entries = 0;
  for (const auto& e : fs::directory_iterator(dir.file("blocked")))
    entries += e.path().filename() != "";
  // The one entry is the b.json folder made above, so no temporary entry stays behind after a
  // failure.
  EXPECT_EQ(entries, 1u);
}

}  // namespace

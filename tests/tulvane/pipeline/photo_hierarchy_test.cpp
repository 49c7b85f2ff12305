// The edge hierarchy built in process (TulvaneSegment --hierarchy, with its
// --render picture and --html page) against TulvaneHierarchy run on the label
// files and tables of the same run (--photo the photo): the same bytes, on a hand-made map, a photo
// of one colour, noisy photos of awkward sizes and the bundled sample.
#include "tulvane/pipeline/photo_hierarchy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::filesUnder;
using test_support::readWholeFile;
using test_support::runProgram;
using test_support::TempDir;

const std::string segmentProgram = TULVANE_SEGMENT_BIN;
const std::string hierarchyProgram = TULVANE_HIERARCHY_BIN;

// Three columns by two rows of flat blocks, numbered g = 0 to 5, with Gaussian noise of deviation
// 10. Each channel is 40 * ((g + k) % 6), so block 5 has 200, 0 and 40 before the noise. A width
// of 1 leaves a single column of blocks: in the 1 x 40 photo, rows 0 to 19 are block 0 and rows 20
// to 39 block 3. The fixed seed makes the same photo on every run.
cv::Mat noisyPhoto(int width, int height, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat photo(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int g = (x * 3 / std::max(width, 1)) + 3 * (y * 2 / std::max(height, 1));
      for (int k = 0; k < 3; ++k)
        photo.at<cv::Vec3b>(y, x)[k] =
            cv::saturate_cast<uint8_t>(40 * ((g + k) % 6) + rng.gaussian(10));
    }
  return photo;
}

// Three runs for each photo: the segmenter with all outputs, the builder on the labels and tables
// that run left, and the segmenter asked for the hierarchy alone. The builder has to come second,
// as its input is the first run's output.
TEST(PhotoHierarchy, SameBytesAsTheBuilderOnTheSameRunsFiles) {
  struct Case {
    const char* what;
    cv::Mat photo;
    cv::Mat map;  // empty: the computed map
  };
  // Columns 0 and 2 are flat and column 1 is a ridge of 200 between them, which gives two basins.
  cv::Mat halves(2, 3, CV_8UC1, cv::Scalar(0));
  halves.col(1).setTo(200);
  std::vector<Case> cases = {
      {"given map of two halves", cv::Mat(2, 3, CV_8UC3, cv::Scalar(1, 2, 3)), halves},
      {"one colour", cv::Mat(9, 7, CV_8UC3, cv::Scalar(30, 120, 90)), cv::Mat()},
      {"1 x 1", cv::Mat(1, 1, CV_8UC3, cv::Scalar(5, 5, 5)), cv::Mat()},
      {"noisy 1 x 40", noisyPhoto(1, 40, 1), cv::Mat()},
      {"noisy 64 x 64", noisyPhoto(64, 64, 2), cv::Mat()},
      {"noisy 97 x 61", noisyPhoto(97, 61, 3), cv::Mat()},
  };
  const cv::Mat sample = cv::imread(SAMPLES_DIR "/images/chelsea.png", cv::IMREAD_COLOR);
  // The sample joins the cases when it could be read; otherwise the made photos are still checked.
  if (!sample.empty()) cases.push_back({"the chelsea sample", sample, cv::Mat()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const char* sub : {"labels", "regions", "built", "direct", "alone"})
      mkdir(dir.file(sub).c_str(), 0755);
    ASSERT_TRUE(cv::imwrite(dir.file("photo.png"), c.photo));
    std::vector<std::string> extra;
    // The map goes into both segmenter runs, or the run for the hierarchy alone would compute its
    // own and could differ.
    if (!c.map.empty()) {
      ASSERT_TRUE(cv::imwrite(dir.file("map.png"), c.map));
      extra = {"--map", "map.png"};
    }
    std::vector<std::string> args = {
        segmentProgram, "photo.png",    "--labels", "labels",       "--regions",
        "regions",      "--hierarchy",  "direct",   "--image",      "p",
        "--render",     "direct/p.png", "--html",   "direct/p.html"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Run inside the temporary folder, so the relative names in the arguments and in the expected
    // messages refer to it.
    const ChildResult both = runProgram(args, "", dir.path);
    ASSERT_EQ(both.status, 0) << both.output;
    EXPECT_NE(both.output.find("Build hierarchy\n"), std::string::npos) << both.output;
    const ChildResult built =
        runProgram({hierarchyProgram, "--labels", "labels", "--regions", "regions", "--out",
                    "built", "--image", "p", "--render", "built/p.png", "--html", "built/p.html",
                    "--photo", "photo.png"},
                   "", dir.path);
    ASSERT_EQ(built.status, 0) << built.output;
    // The hierarchy alone: only its two files, the same bytes again.
    args = {segmentProgram, "photo.png", "--hierarchy", "alone", "--image", "p"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ChildResult alone = runProgram(args, "", dir.path);
    ASSERT_EQ(alone.status, 0) << alone.output;
    // The text after "numNodes: ", which is 10 characters long; cut at the line's end below, it is
    // the builder's count of nodes, and the segmenter must report the same number.
    const std::string nodes = built.output.substr(built.output.find("numNodes: ") + 10);
    EXPECT_NE(alone.output.find("Hierarchy (" + nodes.substr(0, nodes.find('\n')) +
                                " nodes) written to alone/p.edge and .nodamat\n"),
              std::string::npos)
        << alone.output;
    for (const std::string name : {"p.edge", "p.nodamat", "p.png", "p.html"}) {
      SCOPED_TRACE(name);
      const std::string expected = readWholeFile(dir.file("built/" + name));
      // Keeps two empty files from passing as equal. The smallest good file is the .nodamat of a
      // lone root, 4 bytes of count and one cell, so 5 bytes still pass.
      EXPECT_GT(expected.size(), 4u);
      EXPECT_TRUE(readWholeFile(dir.file("direct/" + name)) == expected);
      // The third run was given neither --render nor --html, so it has no picture or page to
      // compare.
      if (name == "p.edge" || name == "p.nodamat") {
        EXPECT_TRUE(readWholeFile(dir.file("alone/" + name)) == expected);
      }
    }
    EXPECT_EQ(filesUnder(dir.file("alone")), (std::set<std::string>{"p.edge", "p.nodamat"}));
  }
}

// A hierarchy folder that cannot take the files: one line, status 255, and
// none of the other outputs of the run appear either.
TEST(PhotoHierarchy, FailureLeavesNoOutputOfTheRun) {
  TempDir dir;
  for (const char* sub : {"labels", "regions"}) mkdir(dir.file(sub).c_str(), 0755);
  ASSERT_TRUE(cv::imwrite(dir.file("photo.png"), noisyPhoto(20, 10, 4)));
  // The folder "missing" is never made, while the label, region and contour map outputs could all
  // be written, so the hierarchy is the one cause of failure.
  const ChildResult r =
      runProgram({segmentProgram, "photo.png", "--labels", "labels", "--regions", "regions",
                  "--hierarchy", "missing", "--image", "p", "--ucm-out", "u.png"},
                 "", dir.path);
  // A status of -1 as the shell sees it: the low 8 bits, 255.
  EXPECT_EQ(r.status, 255);
  // The search starts at the last character but one, to step over the final newline: in "a\nb\n"
  // it finds the first newline and yields "b\n". With a single line nothing is found, and npos + 1
  // wraps to 0, which takes the whole output.
  const std::string last = r.output.substr(r.output.rfind('\n', r.output.size() - 2) + 1);
  EXPECT_EQ(last, "Cannot open file missing/p.edge for writing\n") << r.output;
  // The same names as before the run: no u.png, and both folders still empty.
  EXPECT_EQ(filesUnder(dir.path), (std::set<std::string>{"labels", "regions", "photo.png"}));
}

}  // namespace

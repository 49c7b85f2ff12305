// TulvaneSegment run as a user runs it (temporary folder, standard input
// closed, exact output, status and files), the steps of the command in
// process, and TulvaneHierarchy run on what it writes.
#include "tulvane/pipeline/segment_command.hpp"
#include "common/version.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "formats/segmentation/segmentation_paths.hpp"
#include "ormisk/boundary_map.hpp"
#include "ormisk/random_generator.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/kill_points.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"
#include "tests/tulvane/segment/segmentation_checks.hpp"
#include "tulvane/segment/merge_criterion.hpp"
#include "tulvane/segment/region_cues.hpp"

using namespace ormisk;
using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::fileExists;
using test_support::filesUnder;
using test_support::readWholeFile;
using test_support::runInChild;
using test_support::runProgram;
using test_support::TempDir;
using test_support::writeWholeFile;

const std::string segmentProgram = TULVANE_SEGMENT_BIN;
const std::string hierarchyProgram = TULVANE_HIERARCHY_BIN;
const std::string ormiskProgram = ORMISK_BIN;

// A folder with labels/ and regions/ made, as a user prepares it.
struct Workspace {
  TempDir dir;
  Workspace() {
    mkdir(dir.file("labels").c_str(), 0755);
    mkdir(dir.file("regions").c_str(), 0755);
    mkdir(dir.file("hierarchy").c_str(), 0755);
  }
  ChildResult segment(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {segmentProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, "", dir.path);
  }
  ChildResult build(const std::string& image) const {
    return runProgram({hierarchyProgram, "--labels", "labels", "--regions", "regions", "--out",
                       "hierarchy", "--image", image},
                      "", dir.path);
  }
  void writeImage(const std::string& name, const cv::Mat& image) const {
    ASSERT_TRUE(cv::imwrite(dir.file(name), image));
  }
};

std::vector<std::string> segmentArgs(const std::string& photo, const std::string& image) {
  return {photo, "--labels", "labels", "--regions", "regions", "--image", image};
}

std::string doneLines(const std::string& image) {
  return "Label files written to labels/" + image + "/\nRegion table written to regions/" + image +
         ".region\nCorrespondence table written to regions/" + image + ".corr\n";
}

cv::Mat mapOfRows(const std::vector<std::vector<int>>& rows) {
  cv::Mat map(int(rows.size()), int(rows[0].size()), CV_8UC1);
  for (int y = 0; y < map.rows; ++y)
    for (int x = 0; x < map.cols; ++x) map.at<uint8_t>(y, x) = uint8_t(rows[y][x]);
  return map;
}

TEST(SegmentCommand, HelpAndVersion) {
  Workspace ws;
  ChildResult r = ws.segment({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, segmentUsage);
  EXPECT_NE(r.output.find("TulvaneSegment PHOTO [--map MAP] OUTPUT..."), std::string::npos);
  r = ws.segment({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, versionLine("TulvaneSegment"));
}

TEST(SegmentCommand, BadCommandLinesPrintALineAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{}, "Missing PHOTO\n"},
      {{"p.png", "--image", "n"},
       "Missing an output: --labels, --regions, --hierarchy or --ucm-out\n"},
      {{"p.png", "--hierarchy", "h"}, "Missing --image\n"},
      {{"p.png", "--ucm", "u.mat", "--ucm-out", "o.png"},
       "Both a photo and --ucm: p.png (--photo gives --ucm its photograph)\n"},
      {{"--ucm", "u.mat", "--map", "m.png", "--ucm-out", "o.png"},
       "--map is for photos, not with --ucm\n"},
      {{"p.png", "--levels", "5", "--ucm-out", "o.png"}, "--levels is for --ucm\n"},
      {{"p.png", "--render", "r.png", "--ucm-out", "o.png"}, "--render needs --hierarchy\n"},
      {{"p.png", "--html", "r.html", "--ucm-out", "o.png"}, "--html needs --hierarchy\n"},
      {{"p.png", "--hierarchy", "h", "--image", "n", "--render", "r.jpg"},
       "--render needs a name ending in .png: r.jpg\n"},
      {{"--ucm", "u.mat", "--levels", "52", "--ucm-out", "o.png"},
       "--levels takes 1 to 51, not 52\n"},
      {{"--ucm", "u.mat", "--levels", "x", "--ucm-out", "o.png"},
       "--levels takes 1 to 51, not x\n"},
      {{"p.png", "--labels", "l", "--regions", "r"}, "Missing --image\n"},
      {{"p.png", "--labels", "l", "--regions", "r", "--image", ""}, "Missing --image\n"},
      {{"p.png", "--labels"}, "Missing value after --labels\n"},
      // Several photos: each one's stem is its name, file outputs are folders.
      {{"p.png", "q.png", "--labels", "l", "--image", "n"},
       "--image is each photo's stem with several photos (or --jobs, --shard)\n"},
      {{"p.png", "--jobs", "2", "--map", "m.png", "--labels", "l"}, "--map is for one photo\n"},
      {{"p.png", "q.png", "--ucm-out", "u.mat"},
       "--ucm-out names a folder (ending in /) with several photos: u.mat\n"},
      {{"p.png", "q.png", "--hierarchy", "h", "--render", "r.png"},
       "--render names a folder (ending in /) with several photos: r.png\n"},
      {{"p.png", "--shard", "1/1", "--labels", "l"},
       "--shard takes K/N with 0 <= K < N, not 1/1\n"},
      {{"p.png", "q.png", "--jobs", "0", "--labels", "l"}, "Bad --jobs 0 (1..1024)\n"},
      {{"p.png", "q.png", "--jobs=2000", "--labels", "l"}, "Bad --jobs 2000 (1..1024)\n"},
      // --photo draws the pictures of --ucm.
      {{"p.png", "--photo", "p.png", "--ucm-out", "o.png"}, "--photo is for --ucm\n"},
      {{"--ucm", "u.mat", "--photo", "p.png", "--ucm-out", "o.png"},
       "--photo needs --render or --html\n"},
      // "--name=value" is "--name value"; a flag takes none.
      {{"p.png", "--threads=0", "--labels", "l"}, "Bad number of threads 0\n"},
      {{"p.png", "--labels=l", "--regions=r"}, "Missing --image\n"},
      {{"p.png", "--help=yes"}, "--help takes no value\n"},
      {{"p.png", "--threads"}, "Missing value after --threads\n"},
      {{"p.png", "--threads", "0"}, "Bad number of threads 0\n"},
      {{"p.png", "--threads", "1025"}, "Bad number of threads 1025\n"},
      {{"p.png", "--threads", "+2"}, "Bad number of threads +2\n"},
  };
  Workspace ws;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ChildResult r = ws.segment(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, c.line + segmentUsage);
  }
  EXPECT_EQ(filesUnder(ws.dir.path), (std::set<std::string>{"labels", "regions", "hierarchy"}));
}

// The level t at which the two halves of GivenMapGivesExactlyTheseFiles
// become one: the first multiple of 5 above the criterion's height of their
// boundary (four pairs of 200 between areas of 4 and 2 pixels of one colour).
int32_t halvesMergeAt() {
  const cv::Mat photo(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
  const std::vector<int32_t> basins = {0, 0, 1, 0, 0, 1};
  const RegionCues cues = basinCues(photo, basins, 2);
  const BasinBoundary boundary{0, 1, 800, 4, {4, 4, 4}};
  const auto view = [&](int32_t r) {
    return RegionView{cues.area[r], &cues.histograms[size_t(r) * cueBins],
                      &cues.labSums[size_t(r) * 3]};
  };
  double features[nMergeFeatures];
  mergeFeatures(boundary, view(0), view(1), imageContext({boundary}, 2, 6), features);
  const double height = learnedMergeHeight(features);
  return (int32_t(height) / 5 + 1) * 5;
}

// A given map: every byte of every file follows from the map and the photo.
// Cols 0-1 flood first and take the ridge; the ridge's 4 pairs with col 2 are
// 200 each, and the halves merge at the criterion's height of that boundary:
// t = 5 ... T - 5 two regions, t = T one.
TEST(SegmentCommand, GivenMapGivesExactlyTheseFiles) {
  const int32_t top = halvesMergeAt();
  ASSERT_GE(top, 10);
  ASSERT_LE(top, 250);
  Workspace ws;
  ws.writeImage("photo.png", cv::Mat(2, 3, CV_8UC3, cv::Scalar(10, 20, 30)));
  ws.writeImage("map.png", mapOfRows({{0, 200, 0}, {0, 200, 0}}));
  // Deeper levels of an earlier run go; other files stay.
  mkdir(ws.dir.file("labels/m").c_str(), 0755);
  const std::string next = "m_" + std::to_string(top + 5) + ".label";
  for (const std::string& name :
       {next, std::string("m_255.label"), std::string("m_260.label"), std::string("notes.txt")})
    writeWholeFile(ws.dir.file("labels/m/" + name), "old");
  std::vector<std::string> args = segmentArgs("photo.png", "m");
  args.insert(args.end(), {"--map", "map.png"});
  const ChildResult r = ws.segment(args);
  ASSERT_EQ(r.status, 0) << r.output;
  const int32_t nLevels = top / 5;
  EXPECT_EQ(r.output, "Read map map.png\nWatershed, basins: 2\nMerge regions\nLevels: " +
                          std::to_string(nLevels) + ", t = 5 to " + std::to_string(top) +
                          "\nWrite files\n" + doneLines("m"));

  const std::string twoRegions = fixtures::labelFileBytes(3, 2, 2, {{1, 1, 2}, {1, 1, 2}});
  for (int t = 5; t < top; t += 5) {
    SCOPED_TRACE(t);
    EXPECT_EQ(readWholeFile(ws.dir.file("labels/m/m_" + std::to_string(t) + ".label")), twoRegions);
  }
  EXPECT_EQ(readWholeFile(ws.dir.file("labels/m/m_" + std::to_string(top) + ".label")),
            fixtures::labelFileBytes(3, 2, 1, {{1, 1, 1}, {1, 1, 1}}));
  EXPECT_FALSE(fileExists(ws.dir.file("labels/m/" + next)));
  EXPECT_FALSE(fileExists(ws.dir.file("labels/m/m_255.label")));
  EXPECT_TRUE(fileExists(ws.dir.file("labels/m/m_260.label")));
  EXPECT_TRUE(fileExists(ws.dir.file("labels/m/notes.txt")));
  const std::vector<Point> left = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const std::vector<Point> right = {{2, 0}, {2, 1}};
  const std::vector<Point> all = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};
  EXPECT_EQ(readWholeFile(ws.dir.file("regions/m.region")),
            fixtures::regionFileBytes({{1, left, left}, {2, right, right}, {3, all, all}}));
  std::vector<std::vector<int32_t>> corr(size_t(nLevels - 1), {0, 1});
  corr.push_back({2});
  EXPECT_EQ(readWholeFile(ws.dir.file("regions/m.corr")), fixtures::corrFileBytes(corr));
  EXPECT_EQ(filesUnder(ws.dir.file("regions")), (std::set<std::string>{"m.region", "m.corr"}));
  EXPECT_EQ(filesUnder(ws.dir.file("labels/m")).size(), size_t(nLevels) + 2);
}

// One colour: one region at every level, so one label file.
TEST(SegmentCommand, UniformPhotoIsOneRegion) {
  Workspace ws;
  ws.writeImage("flat.png", cv::Mat(20, 30, CV_8UC3, cv::Scalar(30, 120, 90)));
  const ChildResult r = ws.segment(segmentArgs("flat.png", "flat"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "Boundary map\nWatershed, basins: 1\nMerge regions\nLevels: 1, t = 5 to 5\n"
            "Write files\n" +
                doneLines("flat"));
  EXPECT_EQ(filesUnder(ws.dir.file("labels/flat")), (std::set<std::string>{"flat_5.label"}));
  int32_t width = 0, height = 0, nRegions = 0;
  const LabelMap labels =
      readLabelFile(ws.dir.file("labels/flat/flat_5.label"), width, height, nRegions);
  EXPECT_EQ(nRegions, 1);
  EXPECT_EQ(labels, LabelMap(600, 0));
  EXPECT_EQ(readWholeFile(ws.dir.file("regions/flat.corr")), fixtures::corrFileBytes({{0}}));
  // The builder stops at once: the root alone.
  const ChildResult built = ws.build("flat");
  EXPECT_EQ(built.status, 0) << built.output;
  EXPECT_NE(built.output.find("numNodes: 1\n"), std::string::npos) << built.output;
}

// Two flat halves through the whole pipeline: the levels keep two regions
// split exactly between the halves until they merge, and the builder finds
// the one edge between them.
TEST(SegmentCommand, TwoFlatHalvesSplitExactlyBetweenThem) {
  Workspace ws;
  cv::Mat photo(30, 40, CV_8UC3, cv::Scalar(0, 0, 0));
  photo(cv::Rect(20, 0, 20, 30)).setTo(cv::Scalar(255, 255, 255));
  ws.writeImage("halves.png", photo);
  const ChildResult r = ws.segment(segmentArgs("halves.png", "h"));
  ASSERT_EQ(r.status, 0) << r.output;

  LabelMap split(40 * 30);
  for (size_t p = 0; p < split.size(); ++p) split[p] = p % 40 < 20 ? 0 : 1;
  int levels = 0, twoRegionLevels = 0;
  for (int t = 5; t <= 255; t += 5, ++levels) {
    const std::string path = ws.dir.file("labels/h/h_" + std::to_string(t) + ".label");
    if (!fileExists(path)) break;
    SCOPED_TRACE(t);
    int32_t width = 0, height = 0, nRegions = 0;
    const LabelMap labels = readLabelFile(path, width, height, nRegions);
    if (nRegions == 2) {
      EXPECT_EQ(labels, split);
      ++twoRegionLevels;
    } else {
      EXPECT_EQ(nRegions, 1);
    }
  }
  EXPECT_EQ(twoRegionLevels, levels - (levels < 51 ? 1 : 0));
  EXPECT_GE(twoRegionLevels, 40);  // "until the last levels"

  const ChildResult built = ws.build("h");
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_EQ(built.output,
            "Read labels\nExtract edges...\nBuild tree... numNodes: 2\nWrite edges\nWrite tree\n"
            "Free memory\n");
  // The one node separates the two regions' records along the split.
  const std::string edge = readWholeFile(ws.dir.file("hierarchy/h.edge"));
  ASSERT_GE(edge.size(), 4u + 16 + 16);
  const auto at = [&](size_t offset) {
    int32_t v;
    std::memcpy(&v, edge.data() + offset, 4);
    return v;
  };
  EXPECT_EQ(at(0), 2);
  const size_t node = 4 + 16;
  EXPECT_EQ(at(node), 1);
  EXPECT_EQ(std::set<int32_t>({at(node + 4), at(node + 8)}), (std::set<int32_t>{1, 2}));
  const int32_t nPts = at(node + 12);
  ASSERT_EQ(edge.size(), node + 16 + 8 * size_t(nPts));
  for (int32_t k = 0; k < nPts; ++k) {
    const int32_t x = at(node + 16 + 8 * k);
    EXPECT_TRUE(x == 19 || x == 20) << "edge point at x = " << x;
  }
}

// Segmentation covering of the true regions by a level: the pixel-weighted
// mean, over the true regions, of the best overlap (intersection over union)
// with a region of the level.
double covering(const std::vector<int32_t>& truth, int32_t nTruth, const LabelMap& labels,
                int32_t n) {
  std::vector<std::vector<int64_t>> both(nTruth, std::vector<int64_t>(n, 0));
  std::vector<int64_t> truthSize(nTruth, 0), size(n, 0);
  for (size_t p = 0; p < truth.size(); ++p) {
    ++both[truth[p]][labels[p]];
    ++truthSize[truth[p]];
    ++size[labels[p]];
  }
  double sum = 0;
  for (int32_t g = 0; g < nTruth; ++g) {
    double best = 0;
    for (int32_t k = 0; k < n; ++k)
      best = std::max(best, double(both[g][k]) / double(truthSize[g] + size[k] - both[g][k]));
    sum += best * double(truthSize[g]);
  }
  return sum / double(truth.size());
}

// Piecewise-constant photos with noise: some level recovers the known
// regions with a covering of at least 0.9.
TEST(SegmentCommand, NoisyPiecewiseConstantPhotosAreRecovered) {
  struct Case {
    const char* what;
    int width, height;
    double sigma;
  };
  const Case cases[] = {
      {"quadrants", 80, 60, 8}, {"disc and bar", 97, 71, 12}, {"stripes", 120, 48, 6}};
  cv::RNG rng(2024);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(cases[c].what);
    const int width = cases[c].width, height = cases[c].height;
    std::vector<int32_t> truth(size_t(width) * height);
    int32_t nTruth = 0;
    const cv::Scalar colours[] = {{40, 60, 200}, {200, 180, 30}, {30, 160, 40}, {220, 220, 220}};
    cv::Mat photo(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        int g = 0;
        if (c == 0) g = (x >= width / 2) + 2 * (y >= height / 2);
        if (c == 1) {
          const int dx = x - 30, dy = y - 35;
          g = dx * dx + dy * dy < 20 * 20 ? 1 : (x > 65 && y > 10 && y < 60 ? 2 : 0);
        }
        if (c == 2) g = (x / 30) % 4;
        truth[size_t(y) * width + x] = g;
        nTruth = std::max(nTruth, g + 1);
        for (int k = 0; k < 3; ++k)
          photo.at<cv::Vec3b>(y, x)[k] =
              cv::saturate_cast<uint8_t>(colours[g][k] + rng.gaussian(cases[c].sigma));
      }
    TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("photo.png"), photo));
    SegmentOptions options;
    options.photo = dir.file("photo.png");
    SegmentSource source;
    SegmentSummary summary;
    ASSERT_EQ(segmentPhoto(options, source, summary, nullptr), SegmentStatus::ok);
    const LevelPlan plan = planLevels(source.tree, width, height, source.thresholds);
    double best = 0;
    for (int32_t level = 0; level < int32_t(plan.nRegions.size()); ++level) {
      std::vector<int32_t> labelOfLeaf;
      LabelMap labels;
      leafLabels(source.tree, plan, level, labelOfLeaf);
      levelLabelMap(source.leaves, labelOfLeaf, labels);
      best = std::max(best, covering(truth, nTruth, labels, plan.nRegions[size_t(level)]));
    }
    EXPECT_GE(best, 0.9);
  }
}

cv::Mat shapesPhoto();

// Bad input: one line, status 255, and nothing new on disk.
TEST(SegmentCommand, BadInputLeavesNoFile) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string output;
  };
  // The photo is of one colour too, so the halves merge where they do there.
  const int32_t top = halvesMergeAt();
  const std::string mapped =
      "Read map map.png\nWatershed, basins: 2\nMerge regions\nLevels: " + std::to_string(top / 5) +
      ", t = 5 to " + std::to_string(top) + "\nWrite files\n";
  const std::vector<Case> cases = {
      {"missing photo", segmentArgs("none.png", "a"), "Cannot open file none.png for reading\n"},
      {"photo not an image", segmentArgs("text.png", "a"),
       "Cannot open file text.png for reading\n"},
      {"missing map",
       {"photo.png", "--labels", "labels", "--regions", "regions", "--image", "a", "--map",
        "none.png"},
       "Read map none.png\nCannot open file none.png for reading\n"},
      {"map of another size",
       {"photo.png", "--labels", "labels", "--regions", "regions", "--image", "a", "--map",
        "small.png"},
       "Read map small.png\nMap small.png is 2 x 1, photo photo.png is 3 x 2\n"},
      // Folders are made and checked before the work.
      {"a file in the labels folder's way",
       {"photo.png", "--labels", "labels/taken/sub", "--regions", "regions", "--image", "a",
        "--map", "map.png"},
       "Cannot create folder labels/taken/sub: a file is in the way\n"},
      {"file in the label folder's place",
       {"photo.png", "--labels", "labels", "--regions", "regions", "--image", "taken", "--map",
        "map.png"},
       "Cannot create folder labels/taken: a file is in the way\n"},
      {"a file in the regions folder's way",
       {"photo.png", "--labels", "labels", "--regions", "labels/taken/", "--image", "a", "--map",
        "map.png"},
       "Cannot create folder labels/taken: a file is in the way\n"},
      {"a folder in a label file's place",
       {"photo.png", "--labels", "labels", "--regions", "regions", "--image", "dir", "--map",
        "map.png"},
       mapped + "Cannot open file labels/dir/dir_5.label for writing\n"},
      // Every other output is checked before the work, with its writer's line
      // (and the reason on standard error).
      {"no hierarchy folder",
       {"photo.png", "--hierarchy", "none", "--image", "a", "--map", "map.png"},
       "Cannot open file none/a.edge for writing\n"},
      {"no folder for the contour map",
       {"photo.png", "--ucm-out", "none/a.mat", "--map", "map.png"},
       "Cannot open file none/a.mat for writing\n"},
      {"no folder for the picture",
       {"photo.png", "--hierarchy", "hierarchy", "--image", "a", "--render", "none/a.png"},
       "Cannot open file none/a.png for writing\n"},
      {"no folder for the page",
       {"photo.png", "--hierarchy", "hierarchy", "--image", "a", "--html", "none/a.html"},
       "Cannot open file none/a.html for writing\n"},
      {"a file in the way of a contour map folder",
       {"photo.png", "--ucm-out", "labels/taken/", "--image", "a", "--map", "map.png"},
       "Cannot create folder labels/taken: a file is in the way\n"},
      // Decoded, they would give a half-grey picture (a JPEG cut short) or
      // wait forever for a writer (a FIFO).
      {"photo a JPEG cut short", segmentArgs("cut.jpg", "a"),
       "Cannot open file cut.jpg for reading\n"},
      {"map a JPEG cut short",
       {"shapes.png", "--labels", "labels", "--regions", "regions", "--image", "a", "--map",
        "cut.jpg"},
       "Read map cut.jpg\nCannot open file cut.jpg for reading\n"},
      {"photo a FIFO", segmentArgs("fifo", "a"), "Cannot open file fifo for reading\n"},
      {"map a FIFO",
       {"photo.png", "--labels", "labels", "--regions", "regions", "--image", "a", "--map", "fifo"},
       "Read map fifo\nCannot open file fifo for reading\n"},
  };
  std::vector<uchar> jpeg;
  cv::Mat shapesGrey;
  cv::cvtColor(shapesPhoto(), shapesGrey, cv::COLOR_BGR2GRAY);
  ASSERT_TRUE(cv::imencode(".jpg", shapesGrey, jpeg));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    ws.writeImage("shapes.png", shapesPhoto());
    writeWholeFile(ws.dir.file("cut.jpg"), std::string(jpeg.begin(), jpeg.end() - 300));
    ASSERT_EQ(mkfifo(ws.dir.file("fifo").c_str(), 0600), 0);
    ws.writeImage("photo.png", cv::Mat(2, 3, CV_8UC3, cv::Scalar(1, 2, 3)));
    ws.writeImage("map.png", mapOfRows({{0, 200, 0}, {0, 200, 0}}));
    ws.writeImage("small.png", mapOfRows({{0, 200}}));
    writeWholeFile(ws.dir.file("text.png"), "not a picture");
    writeWholeFile(ws.dir.file("labels/taken"), "");
    mkdir(ws.dir.file("labels/dir").c_str(), 0755);
    mkdir(ws.dir.file("labels/dir/dir_5.label").c_str(), 0755);
    const std::set<std::string> before = filesUnder(ws.dir.path);
    const ChildResult r = ws.segment(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(filesUnder(ws.dir.path), before);
  }
}

// A small photo of its own for each seed: blocks of colours and noise.
cv::Mat blockPhoto(int seed) {
  cv::RNG rng{uint64_t(seed)};
  cv::Mat photo(18 + seed, 25, CV_8UC3);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x)
      for (int k = 0; k < 3; ++k)
        photo.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<uint8_t>(
            70 * (((x / (5 + seed)) + (y / 6) + k) % 3) + rng.gaussian(8));
  return photo;
}

// The bytes of every file under `dir`, by path.
std::map<std::string, std::string> contentsUnder(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : filesUnder(dir))
    if (!std::filesystem::is_directory(dir + "/" + name))
      out[name] = readWholeFile(dir + "/" + name);
  return out;
}

// Several photos: each photo's files are those of a run on it alone with
// --image its stem, for every number of jobs; a shard makes its photos only;
// a photo that fails is listed at the end with the failure status, the
// others made all the same.
TEST(SegmentCommand, SeveralPhotosGiveTheFilesOfEachPhotoAlone) {
  Workspace ws;
  const std::vector<std::string> stems = {"a", "b", "c"};
  for (size_t k = 0; k < stems.size(); ++k)
    ws.writeImage(stems[k] + ".png", blockPhoto(int(k) + 1));
  for (const std::string& stem : stems) {
    for (const char* sub : {"alone", "alone/h", "alone/u"}) mkdir(ws.dir.file(sub).c_str(), 0755);
    const ChildResult r =
        ws.segment({stem + ".png", "--labels", "alone/l", "--regions", "alone/r", "--hierarchy",
                    "alone/h", "--image", stem, "--ucm-out", "alone/u/" + stem + ".mat"});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  const std::map<std::string, std::string> alone = contentsUnder(ws.dir.file("alone"));
  for (const std::string& stem : stems)
    for (const std::string& file :
         {"h/" + stem + ".edge", "h/" + stem + ".nodamat", "r/" + stem + ".region",
          "r/" + stem + ".corr", "u/" + stem + ".mat", "l/" + stem + "/" + stem + "_5.label"})
      ASSERT_EQ(alone.count(file), 1u) << file;
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = std::string("jobs") + jobs;
    mkdir(ws.dir.file(out).c_str(), 0755);
    mkdir(ws.dir.file(out + "/h").c_str(), 0755);
    const ChildResult r = ws.segment({"a.png", "b.png", "c.png", "--jobs", jobs, "--threads", "2",
                                      "--labels", out + "/l", "--regions", out + "/r",
                                      "--hierarchy", out + "/h", "--ucm-out", out + "/u/"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(contentsUnder(ws.dir.file(out)), alone);
    // Each run's output whole, under its command line, in the photos' order.
    size_t at = 0;
    for (const std::string& stem : stems) {
      const std::string line = "TulvaneSegment --labels " + out + "/l --regions " + out +
                               "/r --hierarchy " + out + "/h --image " + stem + " --ucm-out " +
                               out + "/u/" + stem + ".mat --threads 2 -- " + stem + ".png\n";
      const size_t found = r.output.find(line, at);
      ASSERT_NE(found, std::string::npos) << r.output;
      at = found + line.size();
      EXPECT_EQ(r.output.compare(at, 13, "Boundary map\n"), 0);
    }
    EXPECT_EQ(r.output.substr(r.output.size() - 5), "done\n");
  }

  // A shard: the photos at positions 1, 3, ... of the list.
  ChildResult r = ws.segment({"a.png", "b.png", "c.png", "--shard=1/2", "--labels", "shard/l"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(contentsUnder(ws.dir.file("shard/l/b")), contentsUnder(ws.dir.file("alone/l/b")));
  EXPECT_EQ(filesUnder(ws.dir.file("shard/l")).count("a"), 0u);
  EXPECT_EQ(filesUnder(ws.dir.file("shard/l")).count("c"), 0u);

  // A photo that fails: listed at the end, the others' files made.
  r = ws.segment({"a.png", "none.png", "c.png", "--jobs", "2", "--labels", "failed/l"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output.substr(r.output.rfind("Failed")), "Failed 1 of 3 runs: none.png\n");
  EXPECT_NE(r.output.find("Cannot open file none.png for reading\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(ws.dir.file("failed/l/a")));
  EXPECT_TRUE(std::filesystem::is_directory(ws.dir.file("failed/l/c")));
}

// What several photos refuse before any run: two photos of one name, an
// output that cannot be written.
TEST(SegmentCommand, SeveralPhotosAreCheckedBeforeAnyRun) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"a.png", "sub/a.png", "--labels", "l"}, "Photos a.png and sub/a.png share the name a\n"},
      {{"a.png", "b.png", "--hierarchy", "none"}, "Cannot open file none/a.edge for writing\n"},
      {{"a.png", "b.png", "--labels", "taken/l"},
       "Cannot create folder taken/l: a file is in the way\n"},
      {{"a.png", "b.png", "--ucm-out", "taken/"},
       "Cannot create folder taken: a file is in the way\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Workspace ws;
    ws.writeImage("a.png", blockPhoto(1));
    ws.writeImage("b.png", blockPhoto(2));
    mkdir(ws.dir.file("sub").c_str(), 0755);
    ws.writeImage("sub/a.png", blockPhoto(3));
    writeWholeFile(ws.dir.file("taken"), "");
    const std::set<std::string> before = filesUnder(ws.dir.path);
    const ChildResult r = ws.segment(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(filesUnder(ws.dir.path), before);
  }
}

cv::Mat shapesPhoto() {
  cv::Mat photo(48, 64, CV_8UC3, cv::Scalar(20, 40, 200));
  cv::circle(photo, cv::Point(22, 24), 14, cv::Scalar(200, 200, 40), cv::FILLED);
  cv::rectangle(photo, cv::Rect(44, 6, 14, 36), cv::Scalar(30, 190, 60), cv::FILLED);
  return photo;
}

// The map computed in-process is the one Ormisk writes, before its JPEG
// coding: a fresh generator's map encodes to Ormisk's very bytes, and
// segmenting it given as a PNG makes the same files as computing it.
TEST(SegmentCommand, ComputedMapIsOrmisksMapBeforeJpegCoding) {
  Workspace ws;
  ws.writeImage("photo.png", shapesPhoto());
  ASSERT_EQ(runProgram({ormiskProgram, "photo.png"}, "", ws.dir.path).status, 0);
  processGenerator() = RandomGenerator{};
  const cv::Mat map = boundaryMap(cv::imread(ws.dir.file("photo.png"), cv::IMREAD_COLOR));
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", map, jpeg));
  EXPECT_EQ(readWholeFile(ws.dir.file("photo_pb_map.jpg")), std::string(jpeg.begin(), jpeg.end()));
  ws.writeImage("map.png", map);

  ASSERT_EQ(ws.segment(segmentArgs("photo.png", "computed")).status, 0);
  std::vector<std::string> given = segmentArgs("photo.png", "given");
  given.insert(given.end(), {"--map", "map.png"});
  ASSERT_EQ(ws.segment(given).status, 0);
  EXPECT_EQ(readWholeFile(ws.dir.file("regions/computed.region")),
            readWholeFile(ws.dir.file("regions/given.region")));
  EXPECT_EQ(readWholeFile(ws.dir.file("regions/computed.corr")),
            readWholeFile(ws.dir.file("regions/given.corr")));
  const std::set<std::string> labels = filesUnder(ws.dir.file("labels/computed"));
  EXPECT_EQ(labels.size(), filesUnder(ws.dir.file("labels/given")).size());
  for (int t = 5; t <= 255; t += 5) {
    const std::string name = "_" + std::to_string(t) + ".label";
    if (!labels.count("computed" + name)) break;
    EXPECT_EQ(readWholeFile(ws.dir.file("labels/computed/computed" + name)),
              readWholeFile(ws.dir.file("labels/given/given" + name)))
        << t;
  }
}

// The computed map, and so every file, is the same on any number of threads.
TEST(SegmentCommand, ThreadCountsGiveTheSameFiles) {
  Workspace ws;
  ws.writeImage("photo.png", shapesPhoto());
  ASSERT_EQ(ws.segment(segmentArgs("photo.png", "all")).status, 0);
  for (const char* threads : {"1", "2", "7"}) {
    SCOPED_TRACE(threads);
    const std::string image = std::string("t") + threads;
    std::vector<std::string> args = segmentArgs("photo.png", image);
    args.insert(args.end(), {"--threads", threads});
    const ChildResult r = ws.segment(args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readWholeFile(ws.dir.file("regions/" + image + ".region")),
              readWholeFile(ws.dir.file("regions/all.region")));
    EXPECT_EQ(readWholeFile(ws.dir.file("regions/" + image + ".corr")),
              readWholeFile(ws.dir.file("regions/all.corr")));
    EXPECT_EQ(readWholeFile(ws.dir.file("labels/" + image + "/" + image + "_5.label")),
              readWholeFile(ws.dir.file("labels/all/all_5.label")));
  }
}

// A write that fails while the files are filled (here the file size limit,
// below the 2.5 MB region table) leaves no file at all.
TEST(SegmentCommand, WriteFailureWhileFillingLeavesNothing) {
  Workspace ws;
  // One region of 400 x 400 pixels.
  SegmentSource source;
  source.width = source.height = 400;
  source.leaves.assign(400 * 400, 0);
  source.tree = mergeTreeOf(1, {});
  source.thresholds = builderThresholds();
  const LevelPlan plan = planLevels(source.tree, 400, 400, source.thresholds);
  SegmentOptions options;
  options.labels = options.regions = true;
  SegmentationFiles& files = options.files;
  files.labelsDir = ws.dir.file("labels/");
  files.regionsDir = ws.dir.file("regions/");
  files.imageName = "big";
  const ChildResult r = runInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    SegmentSummary summary;
    const SegmentStatus status = writeSegmentOutputs(options, source, plan, summary, nullptr);
    std::printf("%d %s\n", int(status), summary.failedPath.c_str());
  });
  EXPECT_EQ(r.output, std::to_string(int(SegmentStatus::cannotWrite)) + " " + files.regionsDir +
                          "big.region\n");
  EXPECT_EQ(filesUnder(ws.dir.path), (std::set<std::string>{"labels", "regions", "hierarchy"}));
}

// Each level's file is closed once written and on the disk: the 48 levels of
// the sample photograph are written under 64 descriptors, the files of an
// unlimited run.
TEST(SegmentCommand, FortyEightLevelsUnderSixtyFourDescriptors) {
  Workspace plain, limited;
  for (const Workspace* ws : {&plain, &limited})
    std::filesystem::copy_file(std::string(SAMPLES_DIR) + "/images/coffee.png",
                               ws->dir.file("coffee.png"));
  const std::vector<std::string> args = segmentArgs("coffee.png", "c");
  ASSERT_EQ(plain.segment(args).status, 0);
  std::vector<std::string> argv = {segmentProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildResult r = runInChild([&] {
    const rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || chdir(limited.dir.path.c_str()) != 0)
      std::_Exit(77);
    std::vector<char*> list;
    for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
    list.push_back(nullptr);
    execv(list[0], list.data());
    std::_Exit(127);
  });
  ASSERT_NE(r.status, 77);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Levels: 48,"), std::string::npos) << r.output;
  EXPECT_EQ(filesUnder(limited.dir.file("labels/c")), filesUnder(plain.dir.file("labels/c")));
  for (const std::string& name : filesUnder(plain.dir.file("labels/c")))
    EXPECT_TRUE(readWholeFile(limited.dir.file("labels/c/" + name)) ==
                readWholeFile(plain.dir.file("labels/c/" + name)))
        << name;
}

// A write that fails (here a file-size limit, as a full disk would) prints
// its console line, and its system reason on standard error.
TEST(SegmentCommand, AFailedWriteHasItsReasonOnStandardError) {
  Workspace ws;
  ws.writeImage("shapes.png", shapesPhoto());
  const std::string dir = ws.dir.path + "/";
  const ChildResult r = runInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::ostringstream console;
    const int status = runSegmentCommand({dir + "shapes.png", "--labels", dir + "labels",
                                          "--regions", dir + "regions", "--image", "s"},
                                         console);
    const std::string text = console.str();
    std::printf("%d %s", status, text.substr(text.rfind("Write files\n")).c_str());
  });
  EXPECT_EQ(r.output.rfind("-1 Write files\nCannot write file ", 0), 0u) << r.output;
  const std::string line = r.output.substr(std::string("-1 Write files\n").size());
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(r.errors, line.substr(0, line.size() - 1) + ": File too large\n");
}

// A second run replaces the files whole; the builder runs on them unchanged.
TEST(SegmentCommand, RunsAgainOverItsOwnFilesAndTheBuilderReadsThem) {
  Workspace ws;
  ws.writeImage("shapes.png", shapesPhoto());
  ChildResult r = ws.segment(segmentArgs("shapes.png", "s"));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string region = readWholeFile(ws.dir.file("regions/s.region"));
  r = ws.segment(segmentArgs("shapes.png", "s"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(readWholeFile(ws.dir.file("regions/s.region")), region);  // deterministic
  EXPECT_EQ(filesUnder(ws.dir.file("regions")), (std::set<std::string>{"s.region", "s.corr"}));

  const ChildResult built = ws.build("s");
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_EQ(built.output.rfind("Read labels\nExtract edges...\nBuild tree... numNodes: ", 0), 0u)
      << built.output;
  EXPECT_TRUE(fileExists(ws.dir.file("hierarchy/s.edge")));
  EXPECT_TRUE(fileExists(ws.dir.file("hierarchy/s.nodamat")));
}

// What a reader of the segmentation "k" sees: every file it can open, by
// name (the hidden names of a commit in progress aside).
std::map<std::string, std::string> segmentationView(const Workspace& ws) {
  std::map<std::string, std::string> shown;
  std::set<std::string> names;  // as listed: links not followed
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ws.dir.path))
    names.insert(entry.path().lexically_relative(ws.dir.path).string());
  for (const std::string& name : names)
    if (name.find("/.") == std::string::npos &&
        (name.rfind("labels/k/", 0) == 0 || name.rfind("regions/k.", 0) == 0)) {
      std::ifstream in(ws.dir.file(name), std::ios::binary);
      if (in) shown[name] = readWholeFile(ws.dir.file(name));
    }
  return shown;
}

// A map of two flat halves and a ridge of `height` between them: levels
// t = 5, 10, ... up to the first above the ridge.
cv::Mat ridgeMap(int height) {
  cv::Mat map(6, 8, CV_8UC1, cv::Scalar(0));
  map.col(4).setTo(height);
  return map;
}

// The label files, the region table and the correspondence table are one
// output set: killed at any name change, a reader sees the earlier (deeper)
// segmentation or the new one, never a mix and never
// the earlier deeper levels beside the new ones; the next run leaves only
// the new files.
TEST(SegmentCommand, AKillAtAnyRenameLeavesTheOldSegmentationOrTheNew) {
  if (!test_support::straceAvailable()) GTEST_SKIP() << "no strace";
  Workspace ws;
  ws.writeImage("photo.png", cv::Mat(6, 8, CV_8UC3, cv::Scalar(10, 20, 30)));
  ws.writeImage("deep.png", ridgeMap(40));
  ws.writeImage("shallow.png", ridgeMap(12));
  std::vector<std::string> deep = segmentArgs("photo.png", "k"), shallow = deep;
  deep.insert(deep.end(), {"--map", "deep.png"});
  shallow.insert(shallow.end(), {"--map", "shallow.png"});
  const auto clear = [&] {
    std::filesystem::remove_all(ws.dir.file("labels/k"));
    for (const std::string& name : test_support::filesIn(ws.dir.file("regions")))
      std::filesystem::remove_all(ws.dir.file("regions/" + name));
  };
  ASSERT_EQ(ws.segment(deep).status, 0);
  std::map<std::string, std::string> old = segmentationView(ws);
  clear();
  ASSERT_EQ(ws.segment(shallow).status, 0);
  std::map<std::string, std::string> whole = segmentationView(ws);
  // The run with fewer levels is the new one, over the deeper earlier one.
  if (old.size() < whole.size()) {
    std::swap(old, whole);
    std::swap(deep, shallow);
  }
  clear();
  // The earlier segmentation has deeper levels than the new one.
  ASSERT_GT(old.size(), whole.size());
  ASSERT_GE(whole.size(), 3u);  // a level and the two tables

  std::vector<std::string> argv = {segmentProgram};
  argv.insert(argv.end(), shallow.begin(), shallow.end());
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over the deeper segmentation" : "fresh");
    const int killed = test_support::killAtEveryNameChange(
        argv,
        [&] {
          clear();
          if (existing)
            for (const auto& file : old) {
              std::filesystem::create_directories(ws.dir.file("labels/k"));
              writeWholeFile(ws.dir.file(file.first), file.second);
            }
        },
        [&](const std::string& where, const ChildResult& r) {
          SCOPED_TRACE(where);
          const std::map<std::string, std::string> after = segmentationView(ws);
          EXPECT_TRUE(after == whole || (existing ? after == old : after.empty()))
              << after.size() << " files";
          if (r.status != 0) {
            ASSERT_EQ(r.status, 128 + SIGKILL) << r.output;
            // The next run's clean-up, over what a kill at each step left
            // (a fresh start leaves the same, fewer, temporaries).
            if (!existing) return;
            ASSERT_EQ(ws.segment(shallow).status, 0);
          }
          EXPECT_EQ(segmentationView(ws), whole);
          std::set<std::string> names;
          for (const auto& file : whole) names.insert(file.first);
          names.insert({"labels", "labels/k", "regions", "hierarchy"});
          names.insert({"photo.png", "deep.png", "shallow.png"});
          EXPECT_EQ(filesUnder(ws.dir.path), names) << "temporaries left";
        },
        ws.dir.path);
    EXPECT_GT(killed, 20);
  }
}

// Where no thread can start, the map is computed on the calling thread and
// the files are those of an unlimited run.
TEST(SegmentCommand, WithoutThreadsTheSameFiles) {
  Workspace plain, limited;
  chmod(limited.dir.path.c_str(), 0777);
  for (const char* sub : {"", "/labels", "/regions"}) chmod((limited.dir.path + sub).c_str(), 0777);
  plain.writeImage("shapes.png", shapesPhoto());
  limited.writeImage("shapes.png", shapesPhoto());
  ASSERT_EQ(plain.segment(segmentArgs("shapes.png", "s")).status, 0);
  std::vector<std::string> argv = {segmentProgram};
  const std::vector<std::string> args = segmentArgs("shapes.png", "s");
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildResult r = test_support::runProgramWithoutThreads(argv, limited.dir.path);
  if (r.status == 77) GTEST_SKIP() << "no process limit can be set here";
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(filesUnder(limited.dir.file("labels")), filesUnder(plain.dir.file("labels")));
  for (const std::string& name : filesUnder(plain.dir.path)) {
    if (!std::filesystem::is_regular_file(plain.dir.file(name))) continue;
    EXPECT_EQ(readWholeFile(limited.dir.file(name)), readWholeFile(plain.dir.file(name))) << name;
  }
}

// An image name is a file name: ".", ".." and names with a slash would put
// the files into another folder, and are refused before any work, in both
// programs that take one.
TEST(SegmentCommand, ImageNamesThatAreNoFileNamesAreRefused) {
  for (const std::string name : {".", "..", "a/b", "../up", "/abs"}) {
    SCOPED_TRACE(name);
    Workspace ws;
    ws.writeImage("shapes.png", shapesPhoto());
    const ChildResult r = ws.segment(segmentArgs("shapes.png", name));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "Bad image name " + name + ": not . or .. or a path\n" + segmentUsage);
    EXPECT_EQ(filesUnder(ws.dir.path),
              (std::set<std::string>{"labels", "regions", "hierarchy", "shapes.png"}));
    const ChildResult built = ws.build(name);
    EXPECT_EQ(built.status, 255);
    EXPECT_EQ(built.output.rfind("Bad image name " + name + ": not . or .. or a path\n", 0), 0u)
        << built.output;
  }
}

// Two outputs of one run that are one file (after resolving) are refused
// before any work, with one line naming both options.
TEST(SegmentCommand, TwoOutputsThatAreOneFileAreRefused) {
  struct Case {
    std::vector<std::string> options;
    std::string line;
  };
  const Case cases[] = {
      {{"--hierarchy", "hierarchy", "--html", "hierarchy/s.edge"},
       "--hierarchy and --html both write hierarchy/s.edge\n"},
      {{"--hierarchy", "hierarchy", "--ucm-out", "hierarchy/s.nodamat"},
       "--hierarchy and --ucm-out both write hierarchy/s.nodamat\n"},
      {{"--ucm-out", "regions/s.corr"}, "--regions and --ucm-out both write regions/s.corr\n"},
      {{"--ucm-out", "labels/../regions/s.region"},
       "--regions and --ucm-out both write labels/../regions/s.region\n"},
      {{"--hierarchy", "hierarchy", "--render", "p.png", "--html", "./p.png"},
       "--render and --html both write ./p.png\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Workspace ws;
    ws.writeImage("shapes.png", shapesPhoto());
    std::vector<std::string> args = segmentArgs("shapes.png", "s");
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ChildResult r = ws.segment(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, c.line);
    for (const char* folder : {"labels", "regions", "hierarchy"})
      EXPECT_TRUE(filesUnder(ws.dir.file(folder)).empty()) << folder;
    EXPECT_FALSE(test_support::fileExists(ws.dir.file("p.png")));
  }
}

// Under an address-space cap, the map and the levels run on as many threads
// as start and find memory: the files of an unlimited run at every cap, never
// an abort.
TEST(SegmentCommand, UnderAnAddressSpaceCapTheSameFiles) {
  if (test_support::underAddressSanitizer) GTEST_SKIP() << "no cap under AddressSanitizer";
  Workspace ws;
  std::filesystem::copy_file(std::string(SAMPLES_DIR) + "/images/chelsea.png",
                             ws.dir.file("chelsea.png"));
  std::vector<std::string> args = segmentArgs("chelsea.png", "c");
  args.insert(args.end(), {"--hierarchy", "hierarchy"});
  ASSERT_EQ(ws.segment(args).status, 0);
  const auto plain = filesUnder(ws.dir.path);
  std::map<std::string, std::string> expected;
  for (const std::string& name : plain)
    if (std::filesystem::is_regular_file(ws.dir.file(name)))
      expected[name] = readWholeFile(ws.dir.file(name));
  for (const size_t megabytes : {200, 300, 400, 600}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    std::vector<std::string> argv = {segmentProgram, "--threads", "32"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult r =
        test_support::runProgramWithAddressSpace(argv, megabytes << 20, ws.dir.path);
    if (r.status == 77) GTEST_SKIP() << "no address-space cap can be set here";
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(filesUnder(ws.dir.path), plain);
    for (const auto& [name, bytes] : expected)
      EXPECT_TRUE(readWholeFile(ws.dir.file(name)) == bytes) << name;
  }
}

// The command in process: its lines go to the console it is given, and
// running out of memory ends it with "Out of memory" there, status -1.
TEST(SegmentCommand, ConsoleIsTheStreamGivenAndOutOfMemoryIsReported) {
  Workspace ws;
  ws.writeImage("photo.png", cv::Mat(2, 3, CV_8UC3, cv::Scalar(10, 20, 30)));
  ws.writeImage("map.png", mapOfRows({{0, 200, 0}, {0, 200, 0}}));
  std::ostringstream console;
  const std::string dir = ws.dir.path + "/";
  EXPECT_EQ(runSegmentCommand({dir + "photo.png", "--map", dir + "map.png", "--hierarchy",
                               dir + "hierarchy", "--image", "m"},
                              console),
            0);
  const int32_t top = halvesMergeAt();
  EXPECT_EQ(console.str(), "Read map " + dir + "map.png\nWatershed, basins: 2\nMerge regions\n" +
                               "Levels: " + std::to_string(top / 5) + ", t = 5 to " +
                               std::to_string(top) + "\nWrite files\nBuild hierarchy\n" +
                               "Hierarchy (1 nodes) written to " + dir + "hierarchy/m.edge and " +
                               ".nodamat\n");
  if (test_support::underAddressSanitizer)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
  // 6000 x 6000 pixels: the photo and the map (144 MB) fit under the cap, the
  // basins (another 144 MB) do not. (The cap leaves room for the colour
  // conversion tables the first run above has set up.)
  cv::Mat big(6000, 6000, CV_8UC1, cv::Scalar(0));
  ws.writeImage("big.png", big);
  ws.writeImage("bigphoto.png", cv::Mat(6000, 6000, CV_8UC3, cv::Scalar(1, 2, 3)));
  const ChildResult r = runInChild([&] {
    test_support::capMemoryInChild(size_t(200) << 20);
    std::set_new_handler(nullptr);  // the command itself is to meet std::bad_alloc
    std::ostringstream out;
    const int status = runSegmentCommand(
        {dir + "bigphoto.png", "--map", dir + "big.png", "--ucm-out", dir + "u.png"}, out);
    std::printf("%d|%s", status,
                out.str().substr(out.str().rfind('\n', out.str().size() - 2) + 1).c_str());
  });
  EXPECT_EQ(r.output, "-1|Out of memory\n");
  EXPECT_FALSE(fileExists(ws.dir.file("u.png")));
}

// The option table gives the hints: its names are the long options the
// --help text names, each once.
TEST(SegmentCommand, OptionTableNamesTheOptionsOfTheHelp) {
  const std::vector<std::string> names = optionNames(segmentOptionTable);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  const std::vector<std::string> inHelp = longOptionsIn(segmentUsage);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            std::set<std::string>(inHelp.begin(), inHelp.end()));
}

}  // namespace

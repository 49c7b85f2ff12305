// TulvaneHierarchy run as a user runs it: on segmentation sets written here,
// checking standard output, exit status and the files written byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/version.hpp"
#include "tulvane/hierarchy/hierarchy_command.hpp"
#include "tests/fixtures/console_lines.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"

namespace {

using fixtures::int32Bytes;
using fixtures::int32Sequence;
using fixtures::LabelRows;
using fixtures::SegmentationPaths;
using fixtures::SegmentationSet;
using test_support::ChildResult;
using test_support::fileExists;
using test_support::readWholeFile;
using test_support::runProgram;
using test_support::TempDir;

const std::string program = TULVANE_HIERARCHY_BIN;

// Rows of a 4 x 40 map: columns 0-1 carry `left(y)`, columns 2-3 `right`.
template <typename Left>
LabelRows columns(Left left, int32_t right) {
  LabelRows rows;
  for (int32_t y = 0; y < 40; ++y) rows.push_back({left(y), left(y), right, right});
  return rows;
}

// Level 0: region a (1) on the upper left, b (2) on the lower left, c (3) on
// the right. Level 1: left (1) and right (2). Level 2: one region.
//
// Level 1's left contour runs down column 0 and up column 1; column 1 touches
// the right region: one edge A of 40 points (1,39) ... (1,0). Drawn 3 thick,
// A's band covers the whole 4-pixel width, so A owns every pixel.
// Level 0, pairs in order: (a, b) gets (0,19) (1,19) from a's contour: 2
// points, no node. (a, c) gets (1,18) ... (1,0), 19 points; (b, c) gets
// (1,39) ... (1,20), 20 points. Both fall under A (40 points, id 1), are
// below 0.8 * 40 = 32 and lie on A's band: nodes 2 and 3 under A.
SegmentationSet threeLevelSet(const std::string& image) {
  SegmentationSet set;
  set.imageName = image;
  set.levels = {
      {3, columns([](int32_t y) { return y < 20 ? 1 : 2; }, 3)},
      {2, columns([](int32_t) { return 1; }, 2)},
      {1, columns([](int32_t) { return 1; }, 1)},
  };
  // Positions 0..4; identifiers unrelated to the positions.
  set.regions = {{50, {}, {}}, {11, {{0, 0}}, {}}, {12, {}, {{3, 3}}}, {21, {}, {}}, {22, {}, {}}};
  set.corr = {{3, 4, 2}, {1, 2}};
  return set;
}

std::vector<int32_t> column1(int32_t from, int32_t to) {
  std::vector<int32_t> xy;
  for (int32_t y = from; y >= to; --y) {
    xy.push_back(1);
    xy.push_back(y);
  }
  return xy;
}

std::string expectedEdgeFile() {
  std::vector<int32_t> ints = {4, 0, 50, 50, 0};
  auto node = [&](std::vector<int32_t> head, std::vector<int32_t> pts) {
    ints.insert(ints.end(), head.begin(), head.end());
    ints.insert(ints.end(), pts.begin(), pts.end());
  };
  node({1, 11, 12, 40}, column1(39, 0));  // level 1, labels 0 and 1: records 1 and 2
  node({2, 21, 12, 19}, column1(18, 0));  // level 0, labels 0 and 2: records 3 and 2
  node({3, 22, 12, 20}, column1(39, 20));  // level 0, labels 1 and 2: records 4 and 2
  return int32Sequence(ints);
}

std::string expectedMatrixFile() {
  const std::string rows = {0, 1, 0, 0,  // root: A
                            0, 0, 1, 1,  // A: nodes 2 and 3
                            0, 0, 0, 0,  //
                            0, 0, 0, 0};
  return int32Bytes(4) + rows;
}

const std::string stageLines = fixtures::hierarchyBuildLines(4);

// The directory without its trailing slash, as a user would type it.
std::string bare(std::string dir) {
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

TEST(TulvaneHierarchy, BuildsTheHierarchyOfASmallSet) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, threeLevelSet("cup"));
  const ChildResult r = runProgram({program, "--labels", bare(paths.labelsDir), "--regions",
                                    bare(paths.regionsDir), "--out", bare(paths.hierarchyDir),
                                    "--image", "cup"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, stageLines);
  EXPECT_EQ(readWholeFile(paths.hierarchyDir + "cup.edge"), expectedEdgeFile());
  EXPECT_EQ(readWholeFile(paths.hierarchyDir + "cup.nodamat"), expectedMatrixFile());
}

TEST(TulvaneHierarchy, DefaultsReadFromTheWorkingDirectory) {
  TempDir dir;
  // labels/, regions/ and hierarchy/ under the directory, image 28075.
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, threeLevelSet("28075"));
  const ChildResult r = runProgram({program}, "", dir.path);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, stageLines);
  EXPECT_EQ(readWholeFile(paths.hierarchyDir + "28075.edge"), expectedEdgeFile());
  EXPECT_EQ(readWholeFile(paths.hierarchyDir + "28075.nodamat"), expectedMatrixFile());
}

TEST(TulvaneHierarchy, HelpAndBadArguments) {
  const ChildResult help = runProgram({program, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: TulvaneHierarchy [--labels DIR]", 0), 0u) << help.output;
  const ChildResult version = runProgram({program, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, versionLine("TulvaneHierarchy"));
  struct Case { std::vector<std::string> args; std::string firstLine; };
  const Case cases[] = {
      {{"--bogus"}, "Unknown argument --bogus\n"},
      {{"stray"}, "Unknown argument stray\n"},
      {{"--image"}, "Missing value after --image\n"},
      {{"--labels", "x", "--out"}, "Missing value after --out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ChildResult r = runProgram(argv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output.substr(0, c.firstLine.size()), c.firstLine);
    EXPECT_NE(r.output.find("Usage: TulvaneHierarchy"), std::string::npos);
  }
}

// The same refusals in this process: the command returns its status and
// prints the line with the usage, before anything is read.
TEST(RunHierarchyCommand, ArgumentErrorsReturnMinusOneWithTheUsage) {
  struct Case { std::vector<std::string> args; std::string line; };
  const Case cases[] = {
      {{"--bogus"}, "Unknown argument --bogus\n"},
      {{"--image"}, "Missing value after --image\n"},
      {{"--view", "all"}, "Unknown view all\n"},
      {{"--photo", "p.png"}, "--photo needs --render\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::internal::CaptureStdout();
    const int status = runHierarchyCommand(c.args);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line + hierarchyUsage);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(runHierarchyCommand({"--labels", "x", "--help"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), hierarchyUsage);
}

TEST(TulvaneHierarchy, FailuresNameTheFileAndWriteNothing) {
  TempDir dir;
  SegmentationSet set = threeLevelSet("cup");
  set.corr[0][2] = 5;  // past the five records
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
  const std::vector<std::string> args = {program, "--labels", paths.labelsDir, "--regions",
                                         paths.regionsDir, "--image", "cup", "--out"};
  {
    std::vector<std::string> argv = args;
    argv.push_back(paths.hierarchyDir);
    const ChildResult r = runProgram(argv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "Read labels\nExtract edges...\nBuild tree... numNodes: 4\nFile " +
                            paths.regionsDir + "cup.corr is corrupt\n");
    EXPECT_TRUE(std::filesystem::is_empty(paths.hierarchyDir));
  }
  {
    fixtures::writeSegmentationSet(dir.path, threeLevelSet("cup"));
    std::vector<std::string> argv = args;
    argv.push_back(dir.file("absent"));
    const ChildResult r = runProgram(argv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "Read labels\nExtract edges...\nBuild tree... numNodes: 4\n"
                        "Write edges\nCannot open file " + dir.file("absent") +
                            "/cup.edge for writing\n");
    EXPECT_FALSE(fileExists(dir.file("absent")));
  }
}

// A FIFO in a label file's or a table's place: refused with the line of a
// file that cannot be opened, without waiting for a writer.
TEST(TulvaneHierarchy, InputsThatAreNotRegularFilesAreNotOpened) {
  struct Case {
    const char* file;  // under the set's folders
    std::string head;  // the lines before the failure
    std::string line;  // "%s" stands for the path
  } cases[] = {
      {"labels/cup/cup_10.label", "Read labels\n", "Cannot open file %s\n"},
      {"regions/cup.region", "Read labels\nExtract edges...\nBuild tree... numNodes: 4\n",
       "Cannot open file %s for reading\n"},
      {"regions/cup.corr", "Read labels\nExtract edges...\nBuild tree... numNodes: 4\n",
       "Cannot open file %s for reading\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, threeLevelSet("cup"));
    const std::string path = dir.file(c.file);
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const ChildResult r = runProgram({program, "--labels", paths.labelsDir, "--regions",
                                      paths.regionsDir, "--out", paths.hierarchyDir, "--image", "cup"},
                                     "k\n", "", 20);
    std::string line = c.line;
    line.replace(line.find("%s"), 2, path);
    EXPECT_EQ(r.output, c.head + line);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.inputConsumed, false) << "one key at most";
    EXPECT_TRUE(std::filesystem::is_empty(paths.hierarchyDir));
  }
}

}  // namespace

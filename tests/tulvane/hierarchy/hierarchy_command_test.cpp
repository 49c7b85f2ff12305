// TulvaneHierarchy run as a user runs it: on segmentation sets written here,
// checking standard output, exit status and the files written byte for byte.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include "common/program_modules.hpp"
#include "common/version.hpp"

#include "tests/fixtures/bundled_sample.hpp"
#include "tests/fixtures/console_lines.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/kill_points.hpp"
#include "tests/support/process.hpp"
#include "tulvane/hierarchy/display/display_library.hpp"
#include "tulvane/hierarchy/hierarchy_command.hpp"

using namespace tulvane;

// Every thread the process starts, its own and its libraries' (OpenCV's
// pool), passes through here.
namespace {
std::atomic<int> threadsStarted{0};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  ++threadsStarted;
  return real(thread, attr, start, arg);
}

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
  node({1, 11, 12, 40}, column1(39, 0));   // level 1, labels 0 and 1: records 1 and 2
  node({2, 21, 12, 19}, column1(18, 0));   // level 0, labels 0 and 2: records 3 and 2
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
  const ChildResult r =
      runProgram({program, "--labels", bare(paths.labelsDir), "--regions", bare(paths.regionsDir),
                  "--out", bare(paths.hierarchyDir), "--image", "cup"});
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
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  const Case cases[] = {
      {{"stray"}, "Unknown argument stray\n"},
      {{"-x"}, "Unknown argument -x\n"},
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
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"stray"}, "Unknown argument stray\n"},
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

// Files of two segmentations: one line naming the first file that disagrees,
// after the tree is built as the tables are read, and nothing written; a
// label file's line waits for a key as its reader's does.
TEST(TulvaneHierarchy, FilesOfTwoSegmentationsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(SegmentationSet&)> mix;
    std::string file;  // under the segmentation's folder
    bool waits;
  };
  const Case cases[] = {
      {"one segmentation", [](SegmentationSet&) {}, "", false},
      {"a pixel outside the maps",
       [](SegmentationSet& s) {
         s.regions[3].ptsB = {{4, 0}};
       },
       "regions/cup.region", false},
      {"level 0 looks up other records",
       [](SegmentationSet& s) {
         s.corr[0] = {4, 3, 2};
       },
       "regions/cup.corr", false},
      {"level 1 from another run",
       [](SegmentationSet& s) {
         s.corr[1] = {2, 1};
       },
       "labels/cup/cup_10.label", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SegmentationSet set = threeLevelSet("cup");
    // Pixels for the level-0 records a and b, which the fixture leaves empty.
    set.regions[3].ptsB = {{0, 0}, {1, 0}};
    set.regions[4].ptsB = {{0, 25}};
    c.mix(set);
    const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
    const ChildResult r =
        runProgram({program, "--labels", paths.labelsDir, "--regions", paths.regionsDir, "--image",
                    "cup", "--out", paths.hierarchyDir},
                   "k");
    const std::string built = "Read labels\nExtract edges...\nBuild tree... numNodes: 4\n";
    EXPECT_EQ(r.inputConsumed, c.waits);
    if (c.file.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(readWholeFile(paths.hierarchyDir + "cup.edge"), expectedEdgeFile());
      continue;
    }
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output,
              built + "File " + dir.path + "/" + c.file + " belongs to another segmentation\n");
    EXPECT_TRUE(std::filesystem::is_empty(paths.hierarchyDir));
  }
}

TEST(TulvaneHierarchy, FailuresNameTheFileAndWriteNothing) {
  TempDir dir;
  SegmentationSet set = threeLevelSet("cup");
  set.corr[0][2] = 5;  // past the five records
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
  const std::vector<std::string> args = {program,          "--labels", paths.labelsDir, "--regions",
                                         paths.regionsDir, "--image",  "cup",           "--out"};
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
    // Found before the build, with the line the write would print.
    EXPECT_EQ(r.output, "Cannot open file " + dir.file("absent") + "/cup.edge for writing\n");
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
    const ChildResult r =
        runProgram({program, "--labels", paths.labelsDir, "--regions", paths.regionsDir, "--out",
                    paths.hierarchyDir, "--image", "cup"},
                   "k\n", "", 20);
    std::string line = c.line;
    line.replace(line.find("%s"), 2, path);
    EXPECT_EQ(r.output, c.head + line);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.inputConsumed, false) << "one key at most";
    EXPECT_TRUE(std::filesystem::is_empty(paths.hierarchyDir));
  }
}

// ---- --threads ----------------------------------------------------------------------

// What one run wrote and printed.
struct RunOutputs {
  int status;
  std::string console, edge, nodamat;
};

RunOutputs runWithThreads(const std::vector<std::string>& argv, const std::string& outDir,
                          const std::string& image, const std::string& threads) {
  std::vector<std::string> args = argv;
  args.insert(args.end(), {"--out", outDir, "--image", image});
  if (!threads.empty()) args.insert(args.end(), {"--threads", threads});
  const ChildResult r = runProgram(args);
  return {r.status, r.output, readWholeFile(outDir + "/" + image + ".edge"),
          readWholeFile(outDir + "/" + image + ".nodamat")};
}

// Every file byte and console line the same for 1, 2, 3 and every core (no
// option), on random multi-level sets and on the bundled sample.
TEST(TulvaneHierarchy, SameFilesOnEveryNumberOfThreads) {
  TempDir dir;
  struct Input {
    std::vector<std::string> argv;
    std::string image;
  };
  std::vector<Input> inputs;
  const struct {
    uint32_t seed;
    int32_t width, height, seeds;
  } sets[] = {{11, 61, 47, 70}, {12, 128, 96, 160}, {13, 33, 1, 8}, {14, 20, 31, 400}};
  // Sets that put most of their regions into level 0, large enough for
  // the levels to be cut into pieces.
  for (uint32_t seed : {15u, 16u}) {
    const std::string image = "cells" + std::to_string(seed);
    const SegmentationPaths paths = fixtures::writeSegmentationSet(
        dir.path, fixtures::cellSegmentationSet(seed, seed == 15 ? 700 : 90, seed == 15 ? 200 : 600,
                                                4, 0.05, image));
    inputs.push_back(
        {{program, "--labels", paths.labelsDir, "--regions", paths.regionsDir}, image});
  }
  for (const auto& c : sets) {
    const std::string image = "set" + std::to_string(c.seed);
    const SegmentationPaths paths = fixtures::writeSegmentationSet(
        dir.path, fixtures::randomSegmentationSet(c.seed, c.width, c.height, c.seeds, image));
    inputs.push_back(
        {{program, "--labels", paths.labelsDir, "--regions", paths.regionsDir}, image});
  }
  inputs.push_back(
      {{program, "--labels", fixtures::sampleLabelsDir, "--regions", fixtures::sampleRegionsDir},
       fixtures::sampleImage});
  int deepSets = 0;
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.image);
    const std::string oneDir = dir.file(input.image + "_1");
    std::filesystem::create_directory(oneDir);
    const RunOutputs one = runWithThreads(input.argv, oneDir, input.image, "1");
    ASSERT_EQ(one.status, 0) << one.console;
    deepSets += one.console.find("numNodes: 1\n") == std::string::npos;
    for (const std::string threads : {"2", "3", ""}) {
      SCOPED_TRACE("threads " + threads);
      const std::string outDir = dir.file(input.image + "_" + (threads.empty() ? "all" : threads));
      std::filesystem::create_directory(outDir);
      const RunOutputs many = runWithThreads(input.argv, outDir, input.image, threads);
      EXPECT_EQ(many.status, 0);
      EXPECT_EQ(many.console, one.console);
      EXPECT_TRUE(many.edge == one.edge);
      EXPECT_TRUE(many.nodamat == one.nodamat);
    }
  }
  EXPECT_GE(deepSets, 5);  // the sets make hierarchies, not a root alone
}

TEST(TulvaneHierarchy, MaxEdgesMustBeAWholeNumberOfAtLeastOne) {
  for (const char* bad : {"0", "-1", "many", "", "1e5", "2147483648"}) {
    SCOPED_TRACE(bad);
    const ChildResult r = runProgram({program, "--max-edges", bad});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, std::string("Bad number of edges ") + bad + "\n" + hierarchyUsage);
  }
}

// The cap moves with --max-edges: a level of E edges is refused below E
// (after a key, as without the option), built at E, the files those of the
// build without the option when E is within the default cap.
TEST(TulvaneHierarchy, MaxEdgesSetsTheCapOfALevel) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(
      dir.path, fixtures::cellSegmentationSet(61, 120, 90, 4, 0.1, "img"));
  const std::vector<std::string> argv = {program, "--labels", paths.labelsDir, "--regions",
                                         paths.regionsDir};
  const std::string plainDir = dir.file("plain");
  std::filesystem::create_directory(plainDir);
  const RunOutputs plain = runWithThreads(argv, plainDir, "img", "");
  ASSERT_EQ(plain.status, 0) << plain.console;
  // Level 0's edge count, from the smallest cap that builds.
  int32_t low = 1, high = 100000;
  auto builds = [&](int32_t cap) {
    std::vector<std::string> args = argv;
    args.insert(args.end(), {"--out", dir.file("capped"), "--image", "img", "--max-edges",
                             std::to_string(cap)});
    std::filesystem::create_directories(dir.file("capped"));
    const ChildResult r = runProgram(args, "\n");
    if (r.status != 0) {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.output, "Read labels\nExtract edges...\nerror more than maxNEdges\n");
      EXPECT_TRUE(r.inputConsumed);
    }
    return r.status == 0;
  };
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (builds(mid))
      high = mid;
    else
      low = mid + 1;
  }
  EXPECT_GT(low, 50);
  EXPECT_TRUE(builds(low));
  EXPECT_FALSE(builds(low - 1));
  EXPECT_TRUE(readWholeFile(dir.file("capped/img.edge")) == plain.edge);
  EXPECT_TRUE(readWholeFile(dir.file("capped/img.nodamat")) == plain.nodamat);
  // Above the default cap the option is taken as it is.
  EXPECT_TRUE(builds(2000000000));
}

// --threads 1 is one thread everywhere: the build and its reading start none,
// and the run leaves OpenCV's pool as the program's main() sets it; more
// threads do start (so the count above sees them).
TEST(RunHierarchyCommand, OneThreadStartsNoOtherThread) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(
      dir.path, fixtures::cellSegmentationSet(62, 700, 200, 4, 0.05, "img"));
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    const ChildResult r = test_support::runInChild([&] {
      // OpenCV's own pool as the program's main() leaves it: one thread.
      cv::setNumThreads(1);
      threadsStarted = 0;
      const int status =
          runHierarchyCommand({"--labels", paths.labelsDir, "--regions", paths.regionsDir, "--out",
                               paths.hierarchyDir, "--image", "img", "--threads", threads});
      std::printf("status %d threads %d\n", status, threadsStarted.load());
      std::fflush(stdout);
    });
    const std::string last = r.output.substr(r.output.rfind("status"));
    if (std::string(threads) == "1") {
      EXPECT_EQ(last, "status 0 threads 0\n");
    } else {
      EXPECT_EQ(last.rfind("status 0 threads ", 0), 0u);
      EXPECT_NE(last, "status 0 threads 0\n");
    }
  }
}

TEST(TulvaneHierarchy, ThreadCountMustBeAWholeNumberOfAtLeastOne) {
  for (const char* bad : {"0", "-2", "two", "", "3x", "+4", "99999999999"}) {
    SCOPED_TRACE(bad);
    const ChildResult r = runProgram({program, "--threads", bad});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, std::string("Bad number of threads ") + bad + "\n" + hierarchyUsage);
  }
}

// Two outputs of one run that are one file (after resolving) are refused
// before any work, with one line naming both options.
TEST(TulvaneHierarchy, TwoOutputsThatAreOneFileAreRefused) {
  struct Case {
    std::vector<std::string> options;
    std::string line;
  };
  const Case cases[] = {
      {{"--html", "h/img.edge"}, "--out and --html both write h/img.edge\n"},
      {{"--html", "h/img.nodamat"}, "--out and --html both write h/img.nodamat\n"},
      {{"--html", "./h/../h/img.edge"}, "--out and --html both write ./h/../h/img.edge\n"},
      {{"--render", "h/img.edge"}, "--render needs a name ending in .png: h/img.edge\n"},
      {{"--render", "p.png", "--html", "p.png"}, "--render and --html both write p.png\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    const SegmentationPaths paths = fixtures::writeSegmentationSet(
        dir.path, fixtures::cellSegmentationSet(12, 40, 30, 3, 0.05, "img"));
    std::filesystem::create_directory(dir.file("h"));
    std::vector<std::string> argv = {program,     "--labels",       paths.labelsDir,
                                     "--regions", paths.regionsDir, "--out",
                                     "h",         "--image",        "img"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const ChildResult r = runProgram(argv, "", dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output.substr(0, c.line.size()), c.line) << r.output;
    EXPECT_TRUE(test_support::filesIn(dir.file("h")).empty());
    EXPECT_FALSE(test_support::fileExists(dir.file("p.png")));
  }
}

// 1 to 1024 threads, as in the other programs: more is refused before any
// work, with their wording; 1024 itself builds the files of one thread.
TEST(TulvaneHierarchy, ThreadCountAtMost1024AsInTheOtherPrograms) {
  for (const char* bad : {"1025", "100000", "2147483647"}) {
    SCOPED_TRACE(bad);
    TempDir dir;
    const ChildResult r = runProgram({program, "--labels", fixtures::sampleLabelsDir, "--regions",
                                      fixtures::sampleRegionsDir, "--out", dir.path, "--image",
                                      "coffee", "--threads", bad});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, std::string("Bad number of threads ") + bad + "\n" + hierarchyUsage);
    EXPECT_TRUE(test_support::filesIn(dir.path).empty());
  }
  TempDir one, most;
  for (const auto& [dir, threads] : {std::pair{&one, "1"}, std::pair{&most, "1024"}}) {
    const ChildResult r = runProgram({program, "--labels", fixtures::sampleLabelsDir, "--regions",
                                      fixtures::sampleRegionsDir, "--out", dir->path, "--image",
                                      "coffee", "--threads", threads});
    EXPECT_EQ(r.status, 0) << threads << r.output;
  }
  EXPECT_TRUE(readWholeFile(most.file("coffee.edge")) == readWholeFile(one.file("coffee.edge")));
  EXPECT_FALSE(readWholeFile(one.file("coffee.edge")).empty());
}

std::vector<std::string> sampleArgs(const std::string& programPath, const std::string& out,
                                    const std::vector<std::string>& more) {
  std::vector<std::string> argv = {programPath,
                                   "--labels",
                                   fixtures::sampleLabelsDir,
                                   "--regions",
                                   fixtures::sampleRegionsDir,
                                   "--out",
                                   out,
                                   "--image",
                                   fixtures::sampleImage};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// ---- the render's options --------------------------------------------------------

TEST(RunHierarchyCommand, RenderOptionErrorsReturnMinusOneWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"--render", "x.jpg"}, "--render needs a name ending in .png: x.jpg\n"},
      {{"--render", "x.png.jpg"}, "--render needs a name ending in .png: x.png.jpg\n"},
      {{"--render", "png"}, "--render needs a name ending in .png: png\n"},
      {{"--render", ".png"}, "--render needs a name ending in .png: .png\n"},
      {{"--render", "out/.png"}, "--render needs a name ending in .png: out/.png\n"},
      {{"--render", "x.png", "--render-layout", "grid"}, "Unknown render layout grid\n"},
      {{"--render-layout", "panels"}, "--render-layout needs --render\n"},
      {{"--html", "x.html", "--render-layout", "single"}, "--render-layout needs --render\n"},
      {{"--render", "x.png", "--photo-resize"}, "--photo-resize needs --photo\n"},
      {{"--render", "x.png", "--render-style", "bold"}, "Unknown render style bold\n"},
      {{"--render-style", "clear"}, "--render-style needs --render\n"},
      {{"--html", "x.html", "--render-style", "plain"}, "--render-style needs --render\n"},
      {{"--render", "x.png", "--render-style", "clear", "--render-line", "0"},
       "Bad render line width 0\n"},
      {{"--render", "x.png", "--render-style", "clear", "--render-line", "65"},
       "Bad render line width 65\n"},
      {{"--render", "x.png", "--render-style", "clear", "--render-line", "+2"},
       "Bad render line width +2\n"},
      {{"--render", "x.png", "--render-style", "clear", "--render-line", ""},
       "Bad render line width \n"},
      {{"--render", "x.png", "--render-line", "2"},
       "--render-line needs --render-style clear or --render-layout panels\n"},
      {{"--render", "x.png", "--render-style", "plain", "--render-line", "2"},
       "--render-line needs --render-style clear or --render-layout panels\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runHierarchyCommand(c.args), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line + hierarchyUsage);
  }
}

// The sample's build, with more options, into `out`.
ChildResult runOnSample(const std::string& out, const std::vector<std::string>& more) {
  return runProgram(sampleArgs(program, out, more));
}

const std::string sampleLines = fixtures::hierarchyBuildLines(fixtures::sampleNodes);

TEST(TulvaneHierarchy, DefaultRenderOfTheSampleIsTheReadmePicture) {
  TempDir dir;
  const ChildResult r = runOnSample(dir.path, {"--render", dir.file("coffee.PNG")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, sampleLines);
  EXPECT_TRUE(readWholeFile(dir.file("coffee.PNG")) ==
              readWholeFile(SOURCE_DIR "/docs/images/coffee-hierarchy.png"));
  const ChildResult single =
      runOnSample(dir.path, {"--render", dir.file("single.png"), "--render-layout", "single"});
  EXPECT_EQ(single.status, 0);
  EXPECT_TRUE(readWholeFile(dir.file("single.png")) == readWholeFile(dir.file("coffee.PNG")));
}

TEST(TulvaneHierarchy, PanelsLayoutIsAGridOfOnePanelPerDepthTheSameEachRun) {
  TempDir dir;
  std::string bytes[2];
  for (int run = 0; run < 2; ++run) {
    const std::string png = dir.file("panels" + std::to_string(run) + ".png");
    const ChildResult r = runOnSample(dir.path, {"--render-layout", "panels", "--render", png});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, sampleLines);
    bytes[run] = readWholeFile(png);
  }
  EXPECT_TRUE(bytes[0] == bytes[1]);
  const cv::Mat picture = cv::imread(dir.file("panels0.png"), cv::IMREAD_COLOR);
  // Depths 1 to 6: three columns, two rows of 240 x 160 canvases under captions.
  EXPECT_EQ(picture.cols, 3 * 240 + 2 * 2);
  EXPECT_GT(picture.rows, 2 * (14 + 160) + 2);
}

// The clear style: the same bytes each run, another picture than the plain
// one (of the canvas's width, the legend below), and --render-line 1 is the
// sample's default width.
TEST(TulvaneHierarchy, ClearStyleIsItsOwnPictureTheSameEachRun) {
  TempDir dir;
  const std::vector<std::string> photo = {"--photo", fixtures::samplePhoto, "--photo-resize"};
  const auto render = [&](const std::string& name, std::vector<std::string> more) {
    more.insert(more.end(), {"--render", dir.file(name)});
    more.insert(more.end(), photo.begin(), photo.end());
    const ChildResult r = runOnSample(dir.path, more);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.output, sampleLines) << name;
    return readWholeFile(dir.file(name));
  };
  const std::string plain = render("plain.png", {});
  EXPECT_TRUE(render("plain-named.png", {"--render-style", "plain"}) == plain);
  const std::string clear = render("clear.png", {"--render-style", "clear"});
  EXPECT_FALSE(clear == plain);
  EXPECT_TRUE(render("clear-again.png", {"--render-style", "clear"}) == clear);
  EXPECT_TRUE(render("clear-1.png", {"--render-style", "clear", "--render-line", "1"}) == clear);
  const std::string wide = render("clear-3.png", {"--render-style", "clear", "--render-line", "3"});
  EXPECT_FALSE(wide == clear);
  const cv::Mat picture = cv::imread(dir.file("clear.png"), cv::IMREAD_COLOR);
  EXPECT_EQ(picture.cols, fixtures::sampleWidth);
  EXPECT_GT(picture.rows, fixtures::sampleHeight + 6 * 10);  // six depths, one a row
  // The panels take the width too.
  EXPECT_FALSE(render("panels-1.png", {"--render-layout", "panels", "--render-line", "1"}) ==
               render("panels-2.png", {"--render-layout", "panels", "--render-line", "2"}));
}

// The photograph must have the label maps' size unless it is to be resized;
// resized, it draws as that photograph resized beforehand.
TEST(TulvaneHierarchy, PhotographOfAnotherSizeIsRefusedUnlessResized) {
  TempDir dir;
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{"--render", dir.file("x.png"), "--photo", fixtures::samplePhoto},
        std::vector<std::string>{"--html", dir.file("x.html"), "--photo", fixtures::samplePhoto}}) {
    SCOPED_TRACE(more[0]);
    const ChildResult r = runOnSample(out, more);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "Photograph " + fixtures::samplePhoto +
                            " is 600 x 400, the label maps 240 x 160: --photo-resize resizes it\n");
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_FALSE(fileExists(dir.file("x.png")) || fileExists(dir.file("x.html")));
  }
  const ChildResult resized = runOnSample(out, {"--render", dir.file("resized.png"), "--photo",
                                                fixtures::samplePhoto, "--photo-resize"});
  EXPECT_EQ(resized.status, 0);
  EXPECT_EQ(resized.output, sampleLines);

  cv::Mat small;
  cv::resize(cv::imread(fixtures::samplePhoto, cv::IMREAD_COLOR), small,
             cv::Size(fixtures::sampleWidth, fixtures::sampleHeight), 0, 0, cv::INTER_AREA);
  ASSERT_TRUE(cv::imwrite(dir.file("small.png"), small));
  for (const bool resize : {false, true}) {
    SCOPED_TRACE(resize);
    std::vector<std::string> more = {"--render", dir.file("small_render.png"), "--photo",
                                     dir.file("small.png")};
    if (resize) more.push_back("--photo-resize");  // nothing to resize: accepted all the same
    const ChildResult r = runOnSample(out, more);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(readWholeFile(dir.file("small_render.png")) ==
                readWholeFile(dir.file("resized.png")));
  }
}

// ---- the display library, loaded only when asked for -----------------------------

const std::string displayLibrary = DISPLAY_LIBRARY;

// The program copied into `dir`/bin (and the display library, where given),
// as an installation would lay them out.
std::string installProgram(const std::string& dir, const std::string& libraryDir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/bin");
  const std::string copy = dir + "/bin/TulvaneHierarchy";
  fs::copy_file(program, copy);
  if (!libraryDir.empty()) {
    fs::create_directories(dir + "/" + libraryDir);
    fs::copy_file(displayLibrary, dir + "/" + libraryDir + "/" + displayLibraryName);
  }
  return copy;
}

TEST(DisplayLibrary, IsLookedForBesideTheProgramThenInTheInstalledLayout) {
  EXPECT_EQ(displayLibraryCandidates("/opt/t/bin"),
            (std::vector<std::string>{
                std::string("/opt/t/bin/") + displayLibraryName,
                std::string("/opt/t/bin/../libexec/tulvane/") + displayLibraryName}));
  EXPECT_EQ(displayLibraryCandidates("/opt/t/bin/"), displayLibraryCandidates("/opt/t/bin"));
  EXPECT_TRUE(displayLibraryCandidates("").empty());
  EXPECT_TRUE(displayLibraryCandidates("bin").empty());
  // This test program lies beside TulvaneHierarchy.
  EXPECT_EQ(programDirectory(), std::filesystem::canonical(program).parent_path().string());
  EXPECT_EQ(std::filesystem::path(displayLibrary).filename().string(), displayLibraryName);
}

// The program itself needs neither the window toolkit nor the image codecs:
// not among its libraries, nor among theirs.
TEST(TulvaneHierarchy, LinksNoWindowOrCodecLibrary) {
  const ChildResult r = runProgram({"/usr/bin/ldd", program});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_NE(r.output.find("libopencv_core"), std::string::npos) << r.output;
  for (const char* library : {"libopencv_highgui", "libopencv_imgcodecs", "libgtk", "libgdal"})
    EXPECT_EQ(r.output.find(library), std::string::npos) << library << "\n" << r.output;
}

TEST(TulvaneHierarchy, BuildsWithoutTheDisplayLibraryAndRefusesWhatNeedsIt) {
  TempDir dir;
  const std::string copy = installProgram(dir.path, "");
  const std::string out = dir.file("out");
  std::filesystem::create_directory(out);
  const ChildResult plain = runProgram(sampleArgs(copy, out, {}));
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.output, fixtures::hierarchyBuildLines(fixtures::sampleNodes));
  EXPECT_TRUE(fileExists(out + "/coffee.nodamat"));
  std::filesystem::remove_all(out);
  std::filesystem::create_directory(out);

  const std::string line = std::string("Cannot load the display library ") + displayLibraryName +
                           ": not beside the program or in " + dir.path +
                           "/bin/../libexec/tulvane/\n";
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{"--render", dir.file("x.png")},
        std::vector<std::string>{"--html", dir.file("x.html")},
        std::vector<std::string>{"--render", dir.file("x.png"), "--photo",
                                 fixtures::samplePhoto}}) {
    SCOPED_TRACE(more[0]);
    const ChildResult r = runProgram(sampleArgs(copy, out, more));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, line);
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_FALSE(fileExists(dir.file("x.png")) || fileExists(dir.file("x.html")));
  }
}

TEST(TulvaneHierarchy, FindsTheDisplayLibraryOfAnInstallation) {
  TempDir dir;
  const std::string copy = installProgram(dir.path, "libexec/tulvane");
  const ChildResult r = runProgram(sampleArgs(copy, dir.path, {"--render", dir.file("x.png")}));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, fixtures::hierarchyBuildLines(fixtures::sampleNodes));
  // The same picture as the build tree's program draws.
  TempDir reference;
  const ChildResult built =
      runProgram(sampleArgs(program, reference.path, {"--render", reference.file("x.png")}));
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_EQ(readWholeFile(dir.file("x.png")), readWholeFile(reference.file("x.png")));
}

TEST(TulvaneHierarchy, ADisplayLibraryThatDoesNotLoadIsOneLine) {
  TempDir dir;
  const std::string copy = installProgram(dir.path, "");
  const std::string fake = dir.path + "/bin/" + displayLibraryName;
  test_support::writeWholeFile(fake, "not a library");
  const ChildResult r = runProgram(sampleArgs(copy, dir.path, {"--render", dir.file("x.png")}));
  EXPECT_EQ(r.status, 255);
  const std::string start = "Cannot load the display library " + fake + ": ";
  EXPECT_EQ(r.output.compare(0, start.size(), start), 0) << r.output;
  EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
  EXPECT_FALSE(fileExists(dir.file("coffee.edge")));
}

// A photograph that is a JPEG cut short would be drawn half grey, a FIFO
// would wait for a writer: both are refused as a photo that cannot be read.
TEST(TulvaneHierarchy, APhotoCutShortOrAFifoIsNotRead) {
  TempDir dir;
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::imread(fixtures::samplePhoto), jpeg));
  const std::string cut = dir.file("cut.jpg"), fifo = dir.file("fifo.png");
  test_support::writeWholeFile(cut, std::string(jpeg.begin(), jpeg.begin() + 20000));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& photo : {cut, fifo}) {
    SCOPED_TRACE(photo);
    const ChildResult r =
        runProgram(sampleArgs(program, dir.path, {"--render", dir.file("x.png"), "--photo", photo}),
                   "", "", 20);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "Cannot open file " + photo + " for reading\n");
    EXPECT_FALSE(fileExists(dir.file("coffee.edge")));
  }
}

// A copy of the display library cut short (an interrupted install) would be
// mapped past its end: SIGBUS and no word. It is refused with one line.
TEST(TulvaneHierarchy, ADisplayLibraryCutShortIsOneLine) {
  const std::string whole = readWholeFile(displayLibrary);
  for (const size_t keep : {size_t(64), size_t(4096), whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE("the first " + std::to_string(keep) + " bytes");
    TempDir dir;
    const std::string copy = installProgram(dir.path, "");
    const std::string cut = dir.path + "/bin/" + displayLibraryName;
    test_support::writeWholeFile(cut, whole.substr(0, keep));
    EXPECT_TRUE(moduleCutShort(cut));
    const ChildResult r = runProgram(sampleArgs(copy, dir.path, {"--render", dir.file("x.png")}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "Cannot load the display library " + cut + ": the file is cut short\n");
    EXPECT_FALSE(fileExists(dir.file("coffee.edge")));
  }
  EXPECT_FALSE(moduleCutShort(displayLibrary));
}

// The .edge and the .nodamat are one output set: killed at any name change,
// a reader finds the old pair or the new pair, never a mix, and the next run
// leaves the two as plain files and nothing else. (A page in another folder
// joins the set the same way; common_tests kill such a set at every step.)
TEST(TulvaneHierarchy, AKillAtAnyRenameLeavesTheOldSetOrTheNew) {
  if (!test_support::straceAvailable()) GTEST_SKIP() << "no strace";
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, threeLevelSet("cup"));
  const std::string out = dir.file("out");
  const std::vector<std::string> names = {out + "/cup.edge", out + "/cup.nodamat"};
  const std::vector<std::string> argv = {program,
                                         "--labels",
                                         bare(paths.labelsDir),
                                         "--regions",
                                         bare(paths.regionsDir),
                                         "--out",
                                         out,
                                         "--image",
                                         "cup"};
  const auto view = [&] {
    std::vector<std::string> shown;
    for (const std::string& name : names)
      shown.push_back(fileExists(name) ? readWholeFile(name) : "-");
    return shown;
  };
  const auto fresh = [&] {
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
  };
  fresh();
  ASSERT_EQ(runProgram(argv).status, 0);
  const std::vector<std::string> whole = view();
  const std::vector<std::string> old = {"old edge", "old matrix"};
  const auto plainSet = [&] {
    for (const std::string& name : names) {
      struct stat info;
      if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    }
    return test_support::filesIn(out) == std::vector<std::string>{"cup.edge", "cup.nodamat"};
  };
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an earlier set" : "into empty folders");
    const std::vector<std::string> before = existing ? old : std::vector<std::string>{"-", "-"};
    const int killed = test_support::killAtEveryNameChange(
        argv,
        [&] {
          fresh();
          if (existing)
            for (size_t k = 0; k < names.size(); ++k)
              test_support::writeWholeFile(names[k], old[k]);
        },
        [&](const std::string& where, const ChildResult& r) {
          SCOPED_TRACE(where);
          const std::vector<std::string> after = view();
          EXPECT_TRUE(after == before || after == whole)
              << "sizes " << after[0].size() << ", " << after[1].size();
          if (r.status == 0) {
            EXPECT_EQ(r.output, stageLines);
            EXPECT_TRUE(plainSet());
            return;
          }
          EXPECT_EQ(r.status, 128 + SIGKILL) << r.output;
          const ChildResult next = runProgram(argv);
          EXPECT_EQ(next.status, 0) << next.output;
          EXPECT_EQ(view(), whole);
          EXPECT_TRUE(plainSet()) << testing::PrintToString(test_support::filesIn(out));
        });
    EXPECT_GT(killed, 10);
  }
}

// The option table gives the hints: its names are the long options the
// --help text names, each once.
TEST(TulvaneHierarchy, OptionTableNamesTheOptionsOfTheHelp) {
  const std::vector<std::string> names = optionNames(hierarchyOptionTable);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  const std::vector<std::string> inHelp = longOptionsIn(hierarchyUsage);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            std::set<std::string>(inHelp.begin(), inHelp.end()));
}

}  // namespace

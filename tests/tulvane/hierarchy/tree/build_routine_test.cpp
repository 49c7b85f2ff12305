/*
 * Writes small segmentation sets into temporary folders, builds edge hierarchies from them and
 * compares the console lines, the failure and the bytes of the .edge and .nodamat files with what
 * is expected. A build runs in this process when the test needs its failure or its tree, and in a
 * child process when an exit status, a key press or a process-wide limit is involved. The
 * extraction and streaming tests repeat one input with several thread counts against a reference
 * made level by level on one thread. Helpers that return a value check with EXPECT, because the
 * ASSERT macros can only leave a void function.
 */
#include "tulvane/hierarchy/tree/build_routine.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "formats/segmentation/segmentation_paths.hpp"
#include "tests/fixtures/bundled_sample.hpp"
#include "tests/fixtures/console_lines.hpp"
#include "tests/fixtures/finished_build.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tests/support/file_system.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"
#include "tulvane/hierarchy/tree/tree_construction.hpp"

using namespace tulvane;

namespace {

using fixtures::int32Bytes;
using fixtures::int32Sequence;
using fixtures::LevelFixture;
using fixtures::RegionFixture;
using fixtures::SegmentationPaths;
using fixtures::SegmentationSet;
using test_support::ChildResult;
using test_support::fileExists;
using test_support::filesIn;
using test_support::readWholeFile;
using test_support::runInChild;

// The used levels of a set that must read without failure.
SegmentationLevels readLevels(const HierarchySettings& settings) {
  // A failed read is reported here but does not stop the caller, which gets the levels in whatever
  // state the read left them. Tests that index into the result therefore check numLevels first.
  SegmentationLevels levels;
  const BuildFailure failed = readSegmentationLevels(settings, levels);
  EXPECT_FALSE(failed.failed) << failed.line;
  return levels;
}

// The whole routine run in this process: what it printed and how it ended.
struct InProcessBuild {
  // The failure line is returned and not printed by runHierarchyBuild, so output ends with the
  // last stage line. Tests that want the text a user would see join output and failure.line.
  std::string output;
  BuildFailure failure;
};

InProcessBuild runInProcess(const HierarchySettings& settings) {
  HierarchyBuild build;
  // Each capture has to be ended by GetCapturedStdout before the next one starts, so no early
  // return may be put between the two calls.
  testing::internal::CaptureStdout();
  InProcessBuild result;
  result.failure = runHierarchyBuild(settings, build);
  result.output = testing::internal::GetCapturedStdout();
  // The build is released after a failure as well, since it may already own a tree by then.
  releaseHierarchyBuild(build);
  return result;
}
using test_support::TempDir;
using test_support::writeWholeFile;

// The complete console text of a build whose tree holds one node, the root.
const std::string stageLines = fixtures::hierarchyBuildLines(1);

HierarchySettings settingsFor(const SegmentationPaths& paths, const std::string& image) {
  HierarchySettings s;
  s.labelsDir = paths.labelsDir;
  s.regionsDir = paths.regionsDir;
  s.hierarchyDir = paths.hierarchyDir;
  s.imageName = image;
  return s;
}

// Names in a directory, sorted.
// A level of two regions, left and right, 1-based.
LevelFixture twoRegions() { return {2, {{1, 2}, {1, 2}}}; }
LevelFixture oneRegion() { return {1, {{1, 1}, {1, 1}}}; }

// Levels with the given region counts (1 or 2), and a table whose record 0 has
// the identifier 42; correspondence rows for the levels before the first single one.
SegmentationSet setWithLevels(const std::vector<int32_t>& counts) {
  // The counts {2, 2, 1} give three levels and two rows {1, 2}, which point at the records with
  // the identifiers 7 and 9. A count other than 1 gives two regions.
  SegmentationSet set;
  set.imageName = "img";
  for (int32_t n : counts) set.levels.push_back(n == 1 ? oneRegion() : twoRegions());
  set.regions = {{42, {}, {}}, {7, {}, {}}, {9, {}, {}}};
  for (int32_t n : counts) {
    // The table has a row for each level the build uses, and the first single-region level ends
    // those, even if levels with two regions follow it.
    if (n == 1) break;
    set.corr.push_back({1, 2});
  }
  return set;
}

// ---- settings and file names ---------------------------------------------------

TEST(HierarchySettings, DefaultsAndComposedNames) {
  const HierarchySettings d;
  EXPECT_EQ(d.labelsDir, "labels/");
  EXPECT_EQ(d.regionsDir, "regions/");
  EXPECT_EQ(d.hierarchyDir, "hierarchy/");
  EXPECT_EQ(d.imageName, "28075");
  // The inner braces fill labelsDir, regionsDir and imageName, the outer ones hierarchyDir.
  const HierarchySettings s{{"L/", "R/", "img"}, "H/"};
  // The number in the name is (level + 1) * 5, so level 4 gives 25 and level 50 gives 255.
  EXPECT_EQ(labelFilePath(s, 0), "L/img/img_5.label");
  EXPECT_EQ(labelFilePath(s, 4), "L/img/img_25.label");
  EXPECT_EQ(labelFilePath(s, 50), "L/img/img_255.label");
  EXPECT_EQ(regionFilePath(s), "R/img.region");
  EXPECT_EQ(corrFilePath(s), "R/img.corr");
  EXPECT_EQ(edgeFilePath(s), "H/img.edge");
  EXPECT_EQ(hierarchyFilePath(s), "H/img.nodamat");
}

TEST(HierarchySettings, TrailingSlashesAreAddedWhereMissing) {
  // One folder lacks its slash and one has it already, so adding a slash unconditionally would
  // show up as "b//".
  const HierarchySettings s = withTrailingSlashes(HierarchySettings{{"a", "b/", "x"}, ""});
  EXPECT_EQ(s.labelsDir, "a/");
  EXPECT_EQ(s.regionsDir, "b/");
  EXPECT_EQ(s.hierarchyDir, "");
  EXPECT_EQ(s.imageName, "x");
}

// ---- reading the levels ------------------------------------------------------------

TEST(ReadSegmentationLevels, StopsAtTheFirstSingleRegionLevel) {
  struct Case {
    std::vector<int32_t> counts;
    int32_t used;
  };
  const Case cases[] = {
      {{1, 2}, 0},
      {{2, 2, 2, 2, 1, 2}, 4},  // level 4 (threshold 25) is read, nothing after it
      {std::vector<int32_t>(51, 2), 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    TempDir dir;
    const SegmentationPaths paths =
        fixtures::writeSegmentationSet(dir.path, setWithLevels(c.counts));
    // Level 5 has the threshold (5 + 1) * 5 = 30. The read must still succeed without that file,
    // because the single-region level before it has ended the used levels.
    if (c.used == 4) std::filesystem::remove(paths.labelsDir + "img/img_30.label");
    const SegmentationLevels levels = readLevels(settingsFor(paths, "img"));
    EXPECT_EQ(levels.numLevels, c.used);
    EXPECT_EQ(levels.labelMaps.size(), size_t(c.used));
    // Parentheses make this a vector of that many twos; braces would make a vector of two
    // elements.
    EXPECT_EQ(levels.nRegions, std::vector<int32_t>(size_t(c.used), 2));
    // The size is expected even in the case with no used level, where the single-region level is
    // the only one that can supply it.
    EXPECT_EQ(levels.width, 2);
    EXPECT_EQ(levels.height, 2);
    // The files hold labels from 1, the maps hold them from 0.
    for (const LabelMap& m : levels.labelMaps) EXPECT_EQ(m, (LabelMap{0, 1, 0, 1}));
  }
}

// ---- the whole routine ------------------------------------------------------------

TEST(BuildEdgeHierarchy, FirstLevelOfOneRegionGivesOnlyTheRoot) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, setWithLevels({1}));
  const HierarchySettings settings = settingsFor(paths, "img");
  // The return value becomes the child's exit status, and std::exit flushes what was printed
  // before the child ends.
  const ChildResult r = runInChild([&] { std::exit(buildEdgeHierarchy(settings)); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, stageLines);
  const std::string edge = readWholeFile(paths.hierarchyDir + "img.edge");
  EXPECT_EQ(edge.size(), 20u);
  // Five integers make the 20 bytes. The leading 1 is the number of nodes, and 42 is the
  // identifier of the region table's record 0.
  EXPECT_EQ(edge, int32Sequence({1, 0, 42, 42, 0}));
  const std::string tree = readWholeFile(paths.hierarchyDir + "img.nodamat");
  EXPECT_EQ(tree.size(), 5u);
  // The file is the node count N and then N x N bytes of one per pair of nodes. For the root alone
  // that is 4 + 1 bytes, and the single byte is 0 because the root has no parent.
  EXPECT_EQ(tree, int32Bytes(1) + std::string(1, '\0'));
  // An exact list of names also catches a working file left beside the results.
  EXPECT_EQ(filesIn(paths.hierarchyDir), (std::vector<std::string>{"img.edge", "img.nodamat"}));
}

TEST(BuildEdgeHierarchy, AllFiftyOneLevelsAndLongPaths) {
  TempDir dir;
  // Directory names that make every path longer than 2047 characters.
  std::string deep = dir.path;
  // Twelve names of 200 characters, each with its slash, add 2412 characters to the path, while
  // every single name stays below the usual limit of 255.
  for (int k = 0; k < 12; ++k) deep += "/" + std::string(200, char('a' + k));
  std::filesystem::create_directories(deep);
  const SegmentationPaths paths =
      fixtures::writeSegmentationSet(deep, setWithLevels(std::vector<int32_t>(51, 2)));
  ASSERT_GT(paths.hierarchyDir.size(), 2047u);
  HierarchySettings settings = settingsFor(paths, "img");
  // The files are looked for under paths.hierarchyDir, which still ends in a slash. If the routine
  // did not add the missing one, they would land beside the folder under a longer name.
  settings.hierarchyDir.pop_back();  // without its slash
  // The count of live nodes is compared with its value before the build, not with zero, so nodes
  // held elsewhere in the process do not disturb the check.
  const int64_t before = liveEdgeNodeCount();
  testing::internal::CaptureStdout();
  EXPECT_EQ(buildEdgeHierarchy(settings), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), stageLines);
  EXPECT_EQ(liveEdgeNodeCount(), before);
  EXPECT_EQ(readWholeFile(paths.hierarchyDir + "img.edge"), int32Sequence({1, 0, 42, 42, 0}));
}

TEST(BuildEdgeHierarchy, FileNamesUpToTheFileSystemsLimit) {
  // "<image>.nodamat" is 253 characters long, 2 short of the usual limit of 255.
  TempDir dir;
  SegmentationSet set = setWithLevels({1});
  // The 8 characters of ".nodamat" bring the name to 253. A working name made by appending more
  // than two characters to it would no longer fit in the folder.
  set.imageName = std::string(245, 'n');
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
  testing::internal::CaptureStdout();
  EXPECT_EQ(buildEdgeHierarchy(settingsFor(paths, set.imageName)), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), stageLines);
  EXPECT_EQ(readWholeFile(paths.hierarchyDir + set.imageName + ".nodamat"),
            int32Bytes(1) + std::string(1, '\0'));
}

TEST(BuildEdgeHierarchy, TheInspectorSeesTheWholeBuildBeforeItIsReleased) {
  TempDir dir;
  const SegmentationPaths paths =
      fixtures::writeSegmentationSet(dir.path, setWithLevels({2, 2, 2, 2, 1}));
  // The checks in the callback would pass unnoticed if it were never called, so the calls are
  // counted and compared after the build.
  int calls = 0;
  testing::internal::CaptureStdout();
  buildEdgeHierarchy(settingsFor(paths, "img"), fixtures::inspectOnly([&](const HierarchyBuild& b) {
                       ++calls;
                       EXPECT_EQ(b.levels.numLevels, 4);
                       EXPECT_EQ(b.levelEdges.size(), 4u);
                       EXPECT_EQ(b.regions.size(), 3u);
                       // The table is four rows of {1, 2}, one for each used level; the fifth
                       // level has one region and no row.
                       EXPECT_EQ(b.corr, (CorrTable(4, {1, 2})));
                       // ASSERT leaves only the callback here. It stands before the checks below
                       // so that they are not reached with an empty tree.
                       ASSERT_NE(b.tree.root, nullptr);
                       EXPECT_EQ(b.tree.nodes->count, 1);
                       // The inspector runs after the output files are in place, not merely after
                       // the tree is built.
                       EXPECT_TRUE(fileExists(paths.hierarchyDir + "img.nodamat"));
                     }));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls, 1);
}

// Each case damages the set; the routine stops with the line and no output
// file.
TEST(BuildEdgeHierarchy, DamagedInputStopsBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    // The damage is done to the set before it is written, so the files are well-formed byte
    // streams with wrong contents. The base set has the counts {2, 2, 1}.
    void (*damage)(SegmentationSet&);
    std::string before;  // stage lines printed first
    std::string file;    // the file named, under the set's directory
    const char* message;
  };
  // The two tables are read after the tree is built, so a damaged table is reported behind these
  // lines. A damaged level is reported behind "Read labels" alone.
  const std::string built = fixtures::hierarchyBuiltLines(1);
  const Case cases[] = {
      {"correspondence entry past the table",
       [](SegmentationSet& s) {
         // Entries are 0-based positions in a table of three records, so 3 is the first one past
         // its end.
         s.corr[1] = {1, 3};
       },
       built, "regions/img.corr", "File %s is corrupt\n"},
      {"negative correspondence entry",
       [](SegmentationSet& s) {
         s.corr[0] = {-1, 2};
       },
       built, "regions/img.corr", "File %s is corrupt\n"},
      {"empty region table", [](SegmentationSet& s) { s.regions.clear(); }, built,
       "regions/img.region", "File %s is corrupt\n"},
      {"level of another size",
       [](SegmentationSet& s) {
         // The file agrees with its own header of 3 x 2 pixels and is wrong only in comparison
         // with level 0, which is 2 x 2. The later file is the one named.
         s.levels[1].rows = {{1, 2, 2}, {1, 2, 2}};
       },
       "Read labels\n", "labels/img/img_10.label", "File %s is corrupt\n"},
      {"single-region level of another size", [](SegmentationSet& s) { s.levels[2].rows = {{1}}; },
       "Read labels\n", "labels/img/img_15.label", "File %s is corrupt\n"},
      {"label out of range",
       [](SegmentationSet& s) {
         // The level announces two regions, so the valid labels are 1 and 2.
         s.levels[0].rows = {{1, 3}, {1, 2}};
       },
       "Read labels\n", "labels/img/img_5.label", "File %s is corrupt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SegmentationSet set = setWithLevels({2, 2, 1});
    c.damage(set);
    const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
    const InProcessBuild r = runInProcess(settingsFor(paths, "img"));
    // Every message holds one %s for the full path of the damaged file.
    char line[4096];
    std::snprintf(line, sizeof line, c.message, (dir.path + "/" + c.file).c_str());
    EXPECT_EQ(r.output, c.before);
    EXPECT_TRUE(r.failure.failed);
    EXPECT_EQ(r.failure.line, line);
    // Damaged contents end the build at once; a label file that cannot be opened is reported as
    // waiting for a key instead.
    EXPECT_FALSE(r.failure.waitsForKey);
    EXPECT_TRUE(filesIn(paths.hierarchyDir).empty());
  }
}

TEST(BuildEdgeHierarchy, UnopenableOutputs) {
  struct Case {
    const char* what;
    bool missingFolder;  // else: a directory where the .nodamat file goes
  };
  // The first case fails on the .edge file, the second only on the .nodamat file, when the edges
  // have been dealt with. The stage lines tell the two apart.
  for (const Case& c : {Case{"no output directory: no .nodamat is tried", true},
                        Case{"the .edge file, though complete, does not appear alone", false}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, setWithLevels({1}));
    HierarchySettings s = settingsFor(paths, "img");
    if (c.missingFolder)
      s.hierarchyDir = dir.file("missing/");
    else
      std::filesystem::create_directory(paths.hierarchyDir + "img.nodamat");
    const InProcessBuild r = runInProcess(s);
    // The region and correspondence tables have been read by this point without a line of their
    // own, so "Write edges" follows the tree's line directly.
    const std::string head = fixtures::hierarchyBuiltLines(1) + "Write edges\n";
    if (c.missingFolder) {
      EXPECT_EQ(r.output + r.failure.line,
                head + "Cannot open file " + s.hierarchyDir + "img.edge for writing\n");
      // A missing output folder is an error and is not created on the way.
      EXPECT_FALSE(fileExists(dir.file("missing")));
    } else {
      EXPECT_EQ(r.output + r.failure.line, head + "Write tree\nCannot open file " + s.hierarchyDir +
                                               "img.nodamat for writing\n");
      // The only entry is the directory the test made itself. The two output files appear together
      // or not at all.
      EXPECT_EQ(filesIn(paths.hierarchyDir), std::vector<std::string>{"img.nodamat"});
    }
  }
}

TEST(BuildEdgeHierarchy, AWriteErrorPrintsItsLineAndLeavesNoFile) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, setWithLevels({1}));
  // The size limit and the ignored signal apply to a whole process and would stay in force for the
  // tests that follow, so they are set in a child.
  const ChildResult r = runInChild([&] {
    // Files may grow to 10 bytes only; the .edge file needs 20.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error to the writer; by default the
    // signal would end the process before it could print its line.
    const rlimit limit{10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::exit(buildEdgeHierarchy(settingsFor(paths, "img")));
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output,
            "Read labels\nExtract edges...\nBuild tree... numNodes: 1\nWrite edges\n"
            "Cannot write file " +
                paths.hierarchyDir + "img.edge\n");
  EXPECT_TRUE(filesIn(paths.hierarchyDir).empty());
}

TEST(BuildEdgeHierarchy, AMissingTableKeepsItsReadersMessage) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, setWithLevels({2, 1}));
  HierarchySettings s = settingsFor(paths, "img");
  // The set on disk is complete and only the setting points elsewhere. Since the region table is
  // read after the tree is built, the earlier stage lines still appear.
  s.regionsDir = dir.file("nowhere/");
  const InProcessBuild r = runInProcess(s);
  EXPECT_EQ(r.output + r.failure.line,
            "Read labels\nExtract edges...\nBuild tree... numNodes: 1\n"
            "Cannot open file " +
                s.regionsDir + "img.region for reading\n");
  EXPECT_FALSE(r.failure.waitsForKey);
  EXPECT_TRUE(filesIn(paths.hierarchyDir).empty());
}

TEST(BuildEdgeHierarchy, AMissingLabelFileWaitsForAKey) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, setWithLevels({2, 1}));
  std::filesystem::remove(paths.labelsDir + "img/img_10.label");
  // The second argument is the child's standard input, one line end that serves as the key.
  const ChildResult r =
      runInChild([&] { std::exit(buildEdgeHierarchy(settingsFor(paths, "img"))); }, "\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, "Read labels\nCannot open file " + paths.labelsDir + "img/img_10.label\n");
  // Consumed input shows that the routine read a key and did not just exit with the message.
  EXPECT_TRUE(r.inputConsumed);
  EXPECT_TRUE(filesIn(paths.hierarchyDir).empty());
}

// ---- levels on several threads --------------------------------------------------

// Random sets of awkward sizes: one row, one column, odd sides, a power of two.
struct RandomSetCase {
  uint32_t seed;
  int32_t width, height, seeds;
};
const RandomSetCase randomSets[] = {
    {1, 37, 23, 30}, {2, 64, 64, 80}, {3, 1, 41, 6}, {4, 45, 1, 7}, {5, 17, 9, 120}, {6, 3, 3, 9},
};

// The edges are compared in order, with their lengths, region pairs and points, so the same edges
// in another order count as a difference. EXPECT lets one failure show all the fields that differ.
void expectSameLevel(const LevelEdges& a, const LevelEdges& b) {
  EXPECT_EQ(a.numEdges, b.numEdges);
  EXPECT_EQ(a.edgeLens, b.edgeLens);
  EXPECT_EQ(a.edgeRegions, b.edgeRegions);
  EXPECT_EQ(a.edges, b.edges);
}

TEST(ExtractLevelEdges, SameEdgesOnEveryNumberOfThreads) {
  for (const RandomSetCase& c : randomSets) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    TempDir dir;
    const SegmentationPaths paths = fixtures::writeSegmentationSet(
        dir.path, fixtures::randomSegmentationSet(c.seed, c.width, c.height, c.seeds, "img"));
    const SegmentationLevels levels = readLevels(settingsFor(paths, "img"));
    // Without a used level the loops below would run zero times and the test would check nothing.
    ASSERT_GE(levels.numLevels, 1);
    // Level by level in this thread, as the plain loop does it.
    std::vector<LevelEdges> reference(size_t(levels.numLevels));
    for (int32_t l = 0; l < levels.numLevels; ++l)
      ASSERT_EQ(extractEdges(levels.labelMaps[size_t(l)], levels.nRegions[size_t(l)], levels.width,
                             levels.height, reference[size_t(l)]),
                ExtractStatus::ok);
    // 0 stands for every core, and 200 asks for far more threads than the small sets can be
    // expected to keep busy.
    for (int32_t threads : {1, 2, 3, 0, 200}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      std::vector<LevelEdges> edges;
      ASSERT_FALSE(extractLevelEdges(levels, edges, maxNEdges, threads).failed);
      ASSERT_EQ(edges.size(), reference.size());
      for (size_t l = 0; l < edges.size(); ++l) expectSameLevel(edges[l], reference[l]);
    }
  }
}

// With a limit some levels exceed, the lowest of them decides, whichever
// thread reaches it first; every level below it is complete.
TEST(ExtractLevelEdges, TheLowestLevelOverTheLimitFailsOnEveryNumberOfThreads) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(
      dir.path, fixtures::randomSegmentationSet(7, 48, 40, 90, "img"));
  const SegmentationLevels levels = readLevels(settingsFor(paths, "img"));
  // Several levels are needed for "the lowest one over the limit" to be a real choice.
  ASSERT_GE(levels.numLevels, 4);
  std::vector<LevelEdges> reference(size_t(levels.numLevels));
  std::vector<int32_t> counts;
  for (int32_t l = 0; l < levels.numLevels; ++l) {
    ASSERT_EQ(extractEdges(levels.labelMaps[size_t(l)], levels.nRegions[size_t(l)], levels.width,
                           levels.height, reference[size_t(l)]),
              ExtractStatus::ok);
    counts.push_back(reference[size_t(l)].numEdges);
  }
  // Limits below the finest level's count, so that level 0 or a later one
  // fails first; and one no level reaches.
  const int32_t most = *std::max_element(counts.begin(), counts.end());
  // A level fails when its count is greater than the limit. So counts[0] - 1 is exceeded by level
  // 0 itself, most - 1 by the first level that holds the largest count, and most + 50 by none.
  for (int32_t limit : {0, counts[0] / 2, counts[0] - 1, most - 1, most + 50}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    // The lowest failing level, extracted one by one as the plain loop does.
    int32_t lowest = levels.numLevels;
    for (int32_t l = 0; l < levels.numLevels && lowest == levels.numLevels; ++l) {
      LevelEdges level;
      if (extractEdges(levels.labelMaps[size_t(l)], levels.nRegions[size_t(l)], levels.width,
                       levels.height, level, limit) != ExtractStatus::ok)
        lowest = l;
    }
    for (int32_t threads : {1, 2, 3, 0}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      std::vector<LevelEdges> edges;
      const BuildFailure failed = extractLevelEdges(levels, edges, limit, threads);
      EXPECT_EQ(failed.failed, lowest < levels.numLevels);
      if (failed.failed) {
        EXPECT_EQ(failed.line, "error more than maxNEdges\n");
        EXPECT_TRUE(failed.waitsForKey);
      }
      // Only the levels below the failing one are compared; nothing is expected of those from it
      // upwards.
      for (int32_t l = 0; l < lowest; ++l) expectSameLevel(edges[size_t(l)], reference[size_t(l)]);
    }
  }
}

TEST(ExtractLevelEdges, ThreadCountZeroMeansEveryCore) {
  EXPECT_EQ(threadCount(5), 5);
  EXPECT_EQ(threadCount(1), 1);
  // The number of cores depends on the machine, so it is only required to be at least 1, and the
  // negative argument is compared with it.
  const int32_t cores = threadCount(0);
  EXPECT_GE(cores, 1);
  EXPECT_EQ(threadCount(-3), cores);
}

TEST(ExtractLevelEdges, TooManyEdgesAtALevelWaitsForAKeyAndStops) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, setWithLevels({2, 1}));
  const SegmentationLevels levels = readLevels(settingsFor(paths, "img"));
  std::vector<LevelEdges> edges;
  // Level 0 has one edge: a limit of 0 refuses it and a limit of 1 lets it through, so the limit
  // is the largest count allowed. The second call reuses the vector that the failed one was given.
  const BuildFailure tooMany = extractLevelEdges(levels, edges, 0);
  EXPECT_TRUE(tooMany.failed);
  EXPECT_EQ(tooMany.line, "error more than maxNEdges\n");
  EXPECT_TRUE(tooMany.waitsForKey);
  EXPECT_FALSE(extractLevelEdges(levels, edges, 1).failed);
  EXPECT_EQ(edges.at(0).numEdges, 1);
}

// ---- the bundled sample, once ---------------------------------------------------------

TEST(BuildEdgeHierarchy, BundledSampleGivesAConsistentHierarchy) {
  TempDir out;
  const HierarchySettings settings{
      {fixtures::sampleLabelsDir, fixtures::sampleRegionsDir, fixtures::sampleImage}, out.path};
  // The last count is left out because it belongs to the level that ends the used ones, and the
  // build lists used levels only.
  const std::vector<int32_t> regionsPerLevel(fixtures::sampleRegionsPerLevel.begin(),
                                             fixtures::sampleRegionsPerLevel.end() - 1);
  const int64_t before = liveEdgeNodeCount();
  // The tree is gone once the routine returns, so the callback copies out the node count and the
  // parents' ids for the checks on the files.
  int32_t n = 0;
  std::vector<int32_t> parentOf;
  testing::internal::CaptureStdout();
  const int status =
      buildEdgeHierarchy(settings, fixtures::inspectOnly([&](const HierarchyBuild& b) {
                           EXPECT_EQ(b.levels.numLevels, fixtures::sampleUsedLevels);
                           EXPECT_EQ(b.levels.width, fixtures::sampleWidth);
                           EXPECT_EQ(b.levels.height, fixtures::sampleHeight);
                           EXPECT_EQ(b.levels.nRegions, regionsPerLevel);
                           EXPECT_EQ(b.regions.size(), size_t(fixtures::sampleRegionRecords));
                           n = b.tree.nodes->count;
                           // The list starts with a head item that carries no node, so the first
                           // node is at head->next.
                           const ListItem* item = b.tree.nodes->head->next;
                           for (int32_t id = 0; id < n; ++id, item = item->next) {
                             const EdgeNode* node = item->data;
                             // The ids follow the order of the list. The matrix check below relies
                             // on it, because parentOf is filled by position and read by id.
                             ASSERT_EQ(node->id, id);
                             parentOf.push_back(node->parent ? node->parent->id : -1);
                             // The root belongs to no level and has no points, so the checks on
                             // real edges skip it.
                             if (id == 0) {
                               EXPECT_EQ(node->nPts, 0);
                               EXPECT_EQ(node->seg, -1);
                               continue;
                             }
                             EXPECT_GT(node->nPts, 10);
                             EXPECT_LT(node->r1, node->r2);
                             ASSERT_GE(node->seg, 0);
                             ASSERT_LT(node->seg, 50);
                             EXPECT_LT(node->r2, regionsPerLevel[size_t(node->seg)]);
                             ASSERT_NE(node->parent, nullptr);
                             // A node is expected to be shorter than its parent, except directly
                             // under the root, whose 0 points would make the comparison fail.
                             if (node->parent->parent != nullptr) {
                               EXPECT_LT(node->nPts, node->parent->nPts);
                             }
                           }
                         }));
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(liveEdgeNodeCount(), before);
  // A tree of the root alone would make the matrix check trivial.
  ASSERT_GT(n, 1);
  EXPECT_EQ(console, fixtures::hierarchyBuildLines(n));
  // The matrix says exactly what the parents said.
  const std::string matrix = readWholeFile(out.file("coffee.nodamat"));
  ASSERT_EQ(matrix.size(), 4 + size_t(n) * size_t(n));
  EXPECT_EQ(matrix.substr(0, 4), int32Bytes(n));
  // Rows are parents and columns are children, behind a header of 4 bytes. With n = 3, the byte
  // that tells whether node 1 is the parent of node 2 is at 4 + 1 * 3 + 2 = 9.
  for (int32_t p = 0; p < n; ++p)
    for (int32_t c = 0; c < n; ++c)
      ASSERT_EQ(matrix[4 + size_t(p) * size_t(n) + size_t(c)], parentOf[size_t(c)] == p ? 1 : 0);
  const std::string edge = readWholeFile(out.file("coffee.edge"));
  EXPECT_EQ(edge.substr(0, 4), int32Bytes(n));
}

// ---- faults while writing ---------------------------------------------------------

// A width x height level cut into block x block squares, each a region of its
// own, numbered row by row from 1; then a level of one region. With many
// short edges the .nodamat file (N x N) outgrows the .edge file.
SegmentationSet blockSet(int32_t width, int32_t height, int32_t block) {
  SegmentationSet set;
  set.imageName = "img";
  // Both divisions round up, so a cut block at the right or lower border is a region too. For 50 x
  // 37 pixels and blocks of 12 this gives 5 across and 4 down, 20 regions.
  const int32_t across = (width + block - 1) / block;
  const int32_t n = across * ((height + block - 1) / block);
  fixtures::LabelRows rows(size_t(height), std::vector<int32_t>(size_t(width), 0));
  // With 12 blocks across, the pixel x = 13, y = 25 lies in block row 2 and block column 1 and
  // gets the label 2 * 12 + 1 + 1 = 26.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      rows[size_t(y)][size_t(x)] = (y / block) * across + x / block + 1;
  set.levels.push_back({n, rows});
  // The closing level has the same size as the first, since a single-region level of another size
  // is refused as corrupt.
  set.levels.push_back(
      {1, fixtures::LabelRows(size_t(height), std::vector<int32_t>(size_t(width), 1))});
  set.regions = {{42, {}, {}}};
  // The row needs an entry for each of the n regions, and 0 is the only valid position in a table
  // of one record.
  set.corr = {std::vector<int32_t>(size_t(n), 0)};
  return set;
}

// The sizes of the pair that `set` gives, from a build of it in a folder of its own.
std::pair<size_t, size_t> pairSizes(const SegmentationSet& set) {
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
  const InProcessBuild r = runInProcess(settingsFor(paths, "img"));
  EXPECT_FALSE(r.failure.failed) << r.failure.line;
  // The .edge size comes first; the callers unpack the pair in this order.
  return {readWholeFile(paths.hierarchyDir + "img.edge").size(),
          readWholeFile(paths.hierarchyDir + "img.nodamat").size()};
}

TEST(BuildEdgeHierarchy, ASecondFileThatFailsOrIsCutShortLeavesTheEarlierPairWhole) {
  const SegmentationSet set = blockSet(144, 144, 12);
  const auto [edgeSize, treeSize] = pairSizes(set);
  // The cap below is set to the .edge file's size, so it stops the second file only if that one is
  // larger.
  ASSERT_LT(edgeSize, treeSize);
  struct Case {
    const char* name;
    bool killed;  // the process dies at the write (SIGXFSZ), or sees it fail
  } cases[] = {{"write fails", false}, {"writer killed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
    // Recognisable earlier contents reveal a replacement of either file, even a partial one.
    writeWholeFile(paths.hierarchyDir + "img.edge", "earlier edges");
    writeWholeFile(paths.hierarchyDir + "img.nodamat", "earlier tree");
    const ChildResult r = runInChild([&] {
      // The .edge file fits below the cap, the .nodamat file does not.
      if (!c.killed) signal(SIGXFSZ, SIG_IGN);
      // A file may grow to exactly the limit, so the .edge file is written to its last byte and
      // the failure falls on the .nodamat file.
      const rlimit limit{edgeSize, edgeSize};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::exit(buildEdgeHierarchy(settingsFor(paths, "img")));
    });
    if (c.killed) {
      // A child ended by a signal is reported as 128 plus the signal's number. It printed no
      // failure line, so its output is not compared.
      EXPECT_EQ(r.status, 128 + SIGXFSZ);
    } else {
      EXPECT_EQ(r.status, 255);
      const std::string tail =
          "Write edges\nWrite tree\nCannot write file " + paths.hierarchyDir + "img.nodamat\n";
      // The sizes are unsigned, so the subtraction below would wrap round if the output were
      // shorter than the tail. Only the tail is compared because the earlier lines contain the
      // node count.
      ASSERT_GE(r.output.size(), tail.size());
      EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
    }
    // By default the signal ends the process without running destructors, so a named working file
    // that relies on clean-up code would stay behind and appear in this list.
    EXPECT_EQ(filesIn(paths.hierarchyDir), (std::vector<std::string>{"img.edge", "img.nodamat"}))
        << "no temporary left";
    EXPECT_EQ(readWholeFile(paths.hierarchyDir + "img.edge"), "earlier edges");
    EXPECT_EQ(readWholeFile(paths.hierarchyDir + "img.nodamat"), "earlier tree");
  }
}

TEST(BuildEdgeHierarchy, FilesLargerThanTheFreeSpaceAreRefusedBeforeAByteIsWritten) {
  // A file system with room for the .edge file, not for both.
  const SegmentationSet set = blockSet(144, 144, 12);
  const auto [edgeSize, treeSize] = pairSizes(set);
  // The division rounds down and two blocks are added, which leaves between one and two blocks of
  // 4096 beyond the .edge file. A size of 5000 gives (1 + 2) * 4096 = 12288.
  const size_t room = (edgeSize / 4096 + 2) * 4096;
  ASSERT_GT(edgeSize + treeSize, room);
  TempDir dir;
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
  const ChildResult r = runInChild([&] {
    // The status cannotSetUp tells the parent that the mount was refused, which it turns into a
    // skipped test and not a failure.
    if (!test_support::mountSmallFileSystem(paths.hierarchyDir, room))
      std::_Exit(test_support::cannotSetUp);
    // The earlier file has to be written after the mount, because mounting over a folder hides
    // what was in it.
    writeWholeFile(paths.hierarchyDir + "img.edge", "earlier edges");
    HierarchyBuild build;
    const BuildFailure failed = runHierarchyBuild(settingsFor(paths, "img"), build);
    // runHierarchyBuild returns the failure line without printing it, so the child prints it,
    // followed by the names and contents in the small file system, for the parent to compare.
    std::printf("%s", failed.line.c_str());
    for (const std::string& name : filesIn(paths.hierarchyDir))
      std::printf("[%s %s]", name.c_str(), readWholeFile(paths.hierarchyDir + name).c_str());
  });
  if (r.status == test_support::cannotSetUp) GTEST_SKIP() << "no small file system can be mounted";
  // "Write tree" is missing between the two lines: the second file is refused before its stage
  // begins. The earlier .edge file keeps its contents although a new one alone would have fitted.
  const std::string tail = "Write edges\nCannot write file " + paths.hierarchyDir +
                           "img.nodamat\n[img.edge earlier edges]";
  ASSERT_GE(r.output.size(), tail.size());
  EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
}

TEST(WriteFiles, TheKnownSizesAreTheSizesWritten) {
  // The sets cover a tree of the root alone, a grid of whole blocks, and one with cut blocks: at
  // 50 x 37 the last column of blocks is 2 pixels wide and the last row 1 high.
  for (const SegmentationSet& set :
       {setWithLevels({1}), blockSet(144, 144, 12), blockSet(50, 37, 12)}) {
    TempDir dir;
    const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
    HierarchyBuild build;
    testing::internal::CaptureStdout();
    const BuildFailure failed = runHierarchyBuild(settingsFor(paths, "img"), build);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(failed.failed) << failed.line;
    // The sizes are worked out from the tree, so they are compared before the build is released.
    EXPECT_EQ(edgeFileSize(build.tree), readWholeFile(paths.hierarchyDir + "img.edge").size());
    EXPECT_EQ(hierarchyFileSize(build.tree),
              readWholeFile(paths.hierarchyDir + "img.nodamat").size());
    releaseHierarchyBuild(build);
  }
}

// ---- cost set by the data ------------------------------------------------------

// 200 x 200 pixels of two regions, left and right, in a level that announces
// `announced` regions; then a level of one region.
SegmentationSet twoUsedLabels(int32_t announced) {
  SegmentationSet set;
  set.imageName = "img";
  fixtures::LabelRows rows(200, std::vector<int32_t>(200, 1));
  // Columns 0 to 99 keep the label 1, and columns 100 to 199 get the label 2.
  for (auto& row : rows) std::fill(row.begin() + 100, row.end(), 2);
  set.levels.push_back({announced, rows});
  set.levels.push_back({1, fixtures::LabelRows(200, std::vector<int32_t>(200, 1))});
  set.regions = {{42, {}, {}}, {7, {}, {}}, {9, {}, {}}};
  // The row is as long as the announced count, and the labels without pixels point at record 0, a
  // valid position. The two assignments below need announced to be at least 2.
  std::vector<int32_t> corr(size_t(announced), 0);
  corr[0] = 1;
  corr[1] = 2;
  set.corr = {corr};
  return set;
}

// Labels that no pixel carries cost nothing: 40000 announced for the two used
// build in an address space capped 1 GiB above what the process holds, far
// below the square of the count, and give the same files as 2 announced.
TEST(BuildEdgeHierarchy, LabelsNoPixelCarriesCostNothing) {
  if (test_support::underAddressSanitizer)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
  std::vector<std::vector<std::string>> results;  // console, .edge, .nodamat
  for (int32_t announced : {2, 40000}) {
    SCOPED_TRACE(announced);
    TempDir dir;
    const SegmentationPaths paths =
        fixtures::writeSegmentationSet(dir.path, twoUsedLabels(announced));
    // The memory cap would otherwise stay on the test process, so the build runs in a child.
    const ChildResult r = runInChild([&] {
      // The shift gives 1073741824 bytes. A table of 40000 x 40000 entries would need 1600000000
      // bytes even at one byte each, so it could not be reserved under this cap.
      test_support::capMemoryInChild(size_t(1) << 30);
      std::exit(buildEdgeHierarchy(settingsFor(paths, "img")));
    });
    EXPECT_EQ(r.status, 0) << r.output;
    results.push_back({r.output, readWholeFile(paths.hierarchyDir + "img.edge"),
                       readWholeFile(paths.hierarchyDir + "img.nodamat")});
  }
  EXPECT_EQ(results[1][0], results[0][0]);
  // Comparing inside EXPECT_TRUE keeps a failure from printing whole binary files.
  EXPECT_TRUE(results[1][1] == results[0][1]) << "the same .edge file";
  EXPECT_TRUE(results[1][2] == results[0][2]) << "the same .nodamat file";
  // The root and one edge make two nodes. If both builds gave only the root, the comparisons above
  // would say little.
  EXPECT_NE(results[0][0].find("numNodes: 2\n"), std::string::npos)
      << "one edge between the halves";
}

}  // namespace

// ---- levels streamed, read lean, on every number of threads ------------------------

// The files and lines of the plain build: every level read and held, each
// extracted in turn on this thread, the whole region table read, the files
// written by the stream writers.
struct PlainBuild {
  std::string console, edge, nodamat;
};

PlainBuild plainBuild(const HierarchySettings& given) {
  // The path functions below get folders ending in a slash, so this reference also works for
  // settings that leave the slash out.
  const HierarchySettings settings = withTrailingSlashes(given);
  PlainBuild plain;
  SegmentationLevels levels = readLevels(settings);
  // One entry per used level is made in advance, and each is filled by position.
  std::vector<LevelEdges> edges(size_t(levels.numLevels));
  for (int32_t l = 0; l < levels.numLevels; ++l)
    EXPECT_EQ(extractEdges(levels.labelMaps[size_t(l)], levels.nRegions[size_t(l)], levels.width,
                           levels.height, edges[size_t(l)], given.maxEdges),
              ExtractStatus::ok);
  // The hierarchy starts with null pointers and is set up by createTree before buildTree adds to
  // it; releaseHierarchy at the end matches that call.
  EdgeHierarchy tree{nullptr, nullptr};
  createTree(&tree);
  buildTree(&tree, levels.numLevels, edges, levels.width, levels.height);
  std::vector<RegionRecord> regions;
  CorrTable corr;
  EXPECT_EQ(loadRegionFile(regionFilePath(settings), regions), ReadStatus::ok);
  // The reader is given the number of levels and the region count of each, which fix how many rows
  // the table has and how long each is.
  EXPECT_EQ(loadCorrFile(corrFilePath(settings), levels.numLevels, levels.nRegions, corr),
            ReadStatus::ok);
  std::ostringstream edge, nodamat;
  EXPECT_EQ(writeEdges(edge, tree, regions, corr), WriteStatus::ok);
  EXPECT_EQ(writeHierarchy(nodamat, tree), WriteStatus::ok);
  // The console text is composed from the node count and not captured, so the count has to be
  // taken before the tree is released.
  plain.console = fixtures::hierarchyBuildLines(tree.nodes->count);
  plain.edge = edge.str();
  plain.nodamat = nodamat.str();
  releaseHierarchy(tree);
  return plain;
}

// Sets that put most of their regions into level 0, on maps large enough
// to be cut into pieces by rows and by regions, and small awkward ones.
struct CellSetCase {
  uint32_t seed;
  int32_t width, height, cell;
  double firstShare;
};
// The 2 x 20000 and 3000 x 9 maps are extreme in one direction each, and the map of one pixel has
// no neighbours and therefore no edge.
const CellSetCase cellSets[] = {
    {21, 1024, 160, 6, 0.04}, {22, 300, 257, 5, 0.1}, {23, 2, 20000, 3, 0.05},
    {24, 3000, 9, 3, 0.3},    {25, 1, 1, 1, 0.5},     {26, 7, 5, 1, 0.2},
};

TEST(ReadAndExtractLevels, SameFilesAndLinesAsThePlainBuildOnEveryNumberOfThreads) {
  int deep = 0;
  for (const CellSetCase& c : cellSets) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    TempDir dir;
    const SegmentationSet set =
        fixtures::cellSegmentationSet(c.seed, c.width, c.height, c.cell, c.firstShare, "img");
    const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
    // Very small maps may yield only one or two levels, and for those the share of level 0 says
    // nothing.
    if (set.levels.size() > 2) {
      // Most regions are in level 0.
      EXPECT_GT(set.levels[0].nRegions, 2 * set.levels[1].nRegions);
    }
    const PlainBuild plain = plainBuild(settingsFor(paths, "img"));
    // The file holds 4 + N * N bytes, so more than 100 means at least 10 nodes: 9 nodes give 85
    // bytes and 10 give 104. At least three of the sets must reach this, or the test would mostly
    // compare tiny trees.
    deep += plain.nodamat.size() > 100;
    for (int32_t threads : {1, 2, 3, 0}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      HierarchySettings settings = settingsFor(paths, "img");
      settings.threads = threads;
      // The folder is emptied for each thread count, so files from the round before cannot pass
      // for the results of this one.
      std::filesystem::remove_all(paths.hierarchyDir);
      std::filesystem::create_directories(paths.hierarchyDir);
      const InProcessBuild r = runInProcess(settings);
      ASSERT_FALSE(r.failure.failed) << r.failure.line;
      // The complete text ends with "Free memory", a line that runHierarchyBuild does not print,
      // so it is added for the comparison.
      EXPECT_EQ(r.output + "Free memory\n", plain.console);
      EXPECT_TRUE(readWholeFile(paths.hierarchyDir + "img.edge") == plain.edge);
      EXPECT_TRUE(readWholeFile(paths.hierarchyDir + "img.nodamat") == plain.nodamat);
    }
  }
  EXPECT_GE(deep, 3);
}

// A level over the cap is refused as soon as it is extracted: the levels
// after it are not read (here one is missing), on every number of threads.
TEST(ReadAndExtractLevels, MaxEdgesLiftsTheCapAndRefusesBeforeLaterLevelsAreRead) {
  TempDir dir;
  SegmentationSet set = fixtures::cellSegmentationSet(31, 200, 120, 5, 0.1, "img");
  ASSERT_GE(set.levels.size(), 4u);
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
  LevelEdges level0;
  const std::vector<int32_t> map0 = fixtures::flattenRows(set.levels[0].rows);
  LabelMap labels0(map0.size());
  // The fixture's labels count from 1, while extractEdges takes them from 0 as the level reader
  // delivers them.
  for (size_t k = 0; k < map0.size(); ++k) labels0[k] = map0[k] - 1;
  ASSERT_EQ(extractEdges(labels0, set.levels[0].nRegions, 200, 120, level0, INT32_MAX),
            ExtractStatus::ok);
  // The largest possible limit above gives level 0's true count, from which the two caps below are
  // derived.
  const int32_t edges0 = level0.numEdges;
  ASSERT_GT(edges0, 10);
  // This is the file of level 2, as (2 + 1) * 5 = 15.
  std::remove((paths.labelsDir + "img/img_15.label").c_str());
  for (int32_t threads : {1, 2, 3, 0}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    HierarchySettings settings = settingsFor(paths, "img");
    settings.threads = threads;
    // One below the true count is the largest cap that still refuses level 0.
    settings.maxEdges = edges0 - 1;
    InProcessBuild r = runInProcess(settings);
    EXPECT_TRUE(r.failure.failed);
    EXPECT_EQ(r.failure.line, "error more than maxNEdges\n");
    EXPECT_TRUE(r.failure.waitsForKey);
    // "Extract edges..." is printed for a failure in the extraction but not for one in the
    // reading, so the output shows which of the two decided.
    EXPECT_EQ(r.output, "Read labels\nExtract edges...\n");
    // With the cap at level 0's count it gets to the missing level.
    settings.maxEdges = edges0;
    // A count equal to the cap is accepted, so the build now gets past level 0 and stops at the
    // missing file.
    r = runInProcess(settings);
    EXPECT_EQ(r.failure.line, "Cannot open file " + paths.labelsDir + "img/img_15.label\n");
    EXPECT_EQ(r.output, "Read labels\n");
  }
  // Checked once after all the rounds, since none of them may leave an .edge file.
  EXPECT_FALSE(fileExists(paths.hierarchyDir + "img.edge"));
}

// Reading runs ahead of the levels used: a damaged or missing file after the
// first single-region level is never a failure, a damaged one before it
// always is, and a level over the cap before a damaged one decides.
TEST(ReadAndExtractLevels, TheOutcomeIsThatOfReadingAndExtractingOneLevelAfterTheOther) {
  struct Case {
    const char* name;
    std::vector<int32_t> counts;  // 2: two regions, 1: one region, 0: a damaged file
    int32_t maxEdges;
    std::string line;  // the failure, or "" for none
    std::string output;
  };
  // This is the file of level 3, the entry 0 in the counts of the cases that damage a level before
  // the last used one.
  const std::string cut = "img/img_20.label";
  const Case cases[] = {
      {"damaged after the last used level", {2, 2, 1, 0, 0}, maxNEdges, "", ""},
      {"damaged before it",
       {2, 2, 2, 0, 1},
       maxNEdges,
       "File LABELS" + cut + " is truncated\n",
       "Read labels\n"},
      {"over the cap before a damaged level",
       {2, 2, 2, 0, 1},
       0,
       "error more than maxNEdges\n",
       "Read labels\nExtract edges...\n"},
      {"all fifty-one used", std::vector<int32_t>(51, 2), maxNEdges, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t threads : {1, 2, 3, 0}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      TempDir dir;
      std::vector<int32_t> counts = c.counts;
      // A damaged level is first written as a valid one of two regions and cut afterwards, so its
      // length is its only fault.
      for (int32_t& n : counts) n = n == 0 ? 2 : n;
      const SegmentationPaths paths =
          fixtures::writeSegmentationSet(dir.path, setWithLevels(counts));
      for (size_t l = 0; l < c.counts.size(); ++l)
        if (c.counts[l] == 0) {
          const std::string path = labelFilePath(settingsFor(paths, "img"), int32_t(l));
          std::string bytes = readWholeFile(path);
          // A 2 x 2 level has three header integers and four labels, 28 bytes; leaving out the
          // last one cuts into the final label.
          writeWholeFile(path, bytes.substr(0, bytes.size() - 1));
        }
      HierarchySettings settings = settingsFor(paths, "img");
      settings.threads = threads;
      settings.maxEdges = c.maxEdges;
      const InProcessBuild r = runInProcess(settings);
      std::string line = c.line;
      // The temporary folder is not known when the cases are set up, so its path replaces the six
      // characters of LABELS here. It ends in a slash, which is why the rest of the name begins
      // with "img/".
      const size_t at = line.find("LABELS");
      if (at != std::string::npos) line.replace(at, 6, paths.labelsDir);
      EXPECT_EQ(r.failure.failed, !line.empty());
      EXPECT_EQ(r.failure.line, line);
      if (!line.empty()) {
        // The stage lines are compared for failures only, and a build that succeeds is recognised
        // by its .nodamat file.
        EXPECT_EQ(r.output, c.output);
      } else {
        EXPECT_TRUE(fileExists(paths.hierarchyDir + "img.nodamat"));
      }
    }
  }
}

// Without a view that needs them the label maps are released and only the
// records' ids are read; the settings keep either.
TEST(ReadAndExtractLevels, TheBuildKeepsTheMapsAndPointsOnlyWhenAsked) {
  TempDir dir;
  const SegmentationSet set = fixtures::cellSegmentationSet(41, 90, 70, 6, 0.2, "img");
  const SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
  // Both references are read in full by the plain readers, so they do not depend on the settings
  // under test.
  const SegmentationLevels held = readLevels(settingsFor(paths, "img"));
  std::vector<RegionRecord> whole;
  ASSERT_EQ(loadRegionFile(paths.regionsDir + "img.region", whole), ReadStatus::ok);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "released");
    HierarchySettings settings = settingsFor(paths, "img");
    settings.keepLabelMaps = keep;
    settings.keepRegionPoints = keep;
    testing::internal::CaptureStdout();
    buildEdgeHierarchy(settings, fixtures::inspectOnly([&](const HierarchyBuild& b) {
                         EXPECT_EQ(b.levels.numLevels, held.numLevels);
                         EXPECT_EQ(b.levels.nRegions, held.nRegions);
                         // The number of levels and their region counts stay available when the
                         // maps themselves are released.
                         EXPECT_EQ(b.levels.labelMaps.size(), keep ? held.labelMaps.size() : 0u);
                         if (keep) {
                           EXPECT_TRUE(b.levels.labelMaps == held.labelMaps);
                         }
                         ASSERT_EQ(b.regions.size(), whole.size());
                         for (size_t k = 0; k < whole.size(); ++k) {
                           // The identifiers are needed for the .edge file and are expected in
                           // both rounds; the points are there only when they were asked for.
                           EXPECT_EQ(b.regions[k].regionId, whole[k].regionId);
                           EXPECT_EQ(b.regions[k].ptsB,
                                     keep ? whole[k].ptsB : std::vector<Point>{});
                         }
                       }));
    testing::internal::GetCapturedStdout();
  }
  // If no record had points in ptsB, the kept and the released round would look alike and the
  // comparison above would prove nothing.
  EXPECT_TRUE(std::any_of(whole.begin(), whole.end(),
                          [](const RegionRecord& r) { return !r.ptsB.empty(); }));
}

// Levels handed over one at a time in memory give the files of the build
// from files.
TEST(AddLevelEdges, LevelByLevelInProcessGivesTheFilesOfTheBuild) {
  for (const CellSetCase& c : {cellSets[1], cellSets[3], cellSets[5]}) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    TempDir dir;
    const SegmentationPaths paths = fixtures::writeSegmentationSet(
        dir.path,
        fixtures::cellSegmentationSet(c.seed, c.width, c.height, c.cell, c.firstShare, "img"));
    const HierarchySettings settings = settingsFor(paths, "img");
    const PlainBuild plain = plainBuild(settings);
    const SegmentationLevels held = readLevels(settings);
    for (int32_t threads : {1, 3}) {
      HierarchyBuild build;
      // The levels go in from the finest upwards. The held levels leave out the single-region one,
      // so the caller decides by itself where the hierarchy ends.
      for (int32_t l = 0; l < held.numLevels; ++l)
        ASSERT_FALSE(addLevelEdges(build, held.labelMaps[size_t(l)], held.nRegions[size_t(l)],
                                   held.width, held.height, maxNEdges, threads)
                         .failed);
      // The tree is built once all the levels have been added. The two tables are loaded
      // afterwards, since they are needed for the output files and not for the tree.
      const int32_t nodes = constructHierarchy(build);
      EXPECT_EQ(nodes, build.tree.nodes->count);
      // The identifiers alone are enough for the .edge file: the result is compared below with one
      // written from complete records.
      ASSERT_EQ(loadRegionIds(paths.regionsDir + "img.region", build.regions), ReadStatus::ok);
      ASSERT_EQ(
          loadCorrFile(paths.regionsDir + "img.corr", held.numLevels, held.nRegions, build.corr),
          ReadStatus::ok);
      testing::internal::CaptureStdout();
      const BuildFailure written = writeHierarchyOutputs(settings, build);
      // Only the writing stages print here, because the reading and building steps were called one
      // by one and not through runHierarchyBuild.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write edges\nWrite tree\n");
      EXPECT_FALSE(written.failed) << written.line;
      EXPECT_TRUE(readWholeFile(paths.hierarchyDir + "img.edge") == plain.edge);
      EXPECT_TRUE(readWholeFile(paths.hierarchyDir + "img.nodamat") == plain.nodamat);
      // A level of another size is refused and leaves the build as it was.
      if (held.numLevels > 0) {
        // A map of 2 x 2 pixels differs from all three sets, which measure 300 x 257, 3000 x 9 and
        // 7 x 5. Without an earlier level there would be no size to differ from, hence the
        // condition.
        const BuildFailure other = addLevelEdges(build, LabelMap(4, 0), 1, 2, 2);
        EXPECT_EQ(other.line, "Levels of different sizes\n");
        EXPECT_EQ(build.levels.numLevels, held.numLevels);
      }
      releaseHierarchyBuild(build);
    }
  }
}

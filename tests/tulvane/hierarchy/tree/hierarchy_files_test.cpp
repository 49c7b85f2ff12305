// The writers of the .edge and .nodamat files, on small hierarchies made
// node by node.
#include "tulvane/hierarchy/tree/hierarchy_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tulvane/hierarchy/tree/edge_tree.hpp"

using namespace tulvane;

namespace {

using fixtures::int32Bytes;
using fixtures::int32Sequence;
using test_support::ChildResult;
using test_support::filesIn;
using test_support::readWholeFile;
using test_support::runInChild;
using test_support::TempDir;
using test_support::writeWholeFile;

// A hierarchy in the caller's storage, released when the value goes.
struct Tree {
  EdgeHierarchy tree{nullptr, nullptr};
  Tree() { createTree(&tree); }
  ~Tree() { releaseHierarchy(tree); }
  // Makes one node from its points, level and two labels, and hangs it under the parent; a null
  // parent makes it the root. The tree gives the id when the node is attached, so the order of the
  // add calls fixes the ids: the first is 0, the next 1.
  EdgeNode* add(EdgeNode* parent, std::vector<Point> pts, int32_t seg, int32_t r1, int32_t r2) {
    EdgeNode* node = createNode(int32_t(pts.size()));
    node->pts = pts;
    node->seg = seg;
    node->r1 = r1;
    node->r2 = r2;
    attachNode(&tree, node, parent);
    return node;
  }
};

// Record k carries identifier 100 + 3k, so record 2 is 106. An identifier never equals its index,
// and a writer that put out the index or the label instead would be caught.
std::vector<RegionRecord> regionTable(int32_t n) {
  std::vector<RegionRecord> table(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) table[size_t(k)].regionId = 100 + 3 * k;
  return table;
}

TEST(WriteEdgeFile, RegionIdentifiersAreLookedUpThroughTheCorrespondenceRow) {
  Tree t;
  EdgeNode* root = t.add(nullptr, {}, -1, 0, 0);
  t.add(root, {{3, 4}, {5, -6}}, 2, 7, 1);
  // Level 2's entry 7 is record 2 (id 106), entry 1 record 8 (id 124).
  const CorrTable corr = {{0, 1}, {0}, {9, 8, 7, 6, 5, 4, 3, 2}};
  TempDir dir;
  const std::string path = dir.file("img.edge");
  ASSERT_EQ(writeEdgeFile(t.tree, regionTable(10), corr, path), WriteStatus::ok);
  // The count of nodes, then for each node its id, two region identifiers, number of points and
  // the points as x, y. The root has level -1 and so no correspondence row: its zeros stand for
  // record 0 directly, hence 100 twice.
  EXPECT_EQ(readWholeFile(path), int32Sequence({2, 0, 100, 100, 0, 1, 106, 124, 2, 3, 4, 5, -6}));
  EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"img.edge"});
}

TEST(WriteHierarchyFile, RowsOfParentsColumnsOfChildren) {
  Tree t;
  EdgeNode* root = t.add(nullptr, {}, -1, 0, 0);
  EdgeNode* a = t.add(root, {{0, 0}}, 1, 0, 1);
  EdgeNode* b = t.add(root, {{1, 0}}, 1, 0, 1);
  t.add(a, {{2, 0}}, 0, 0, 1);
  t.add(b, {{3, 0}}, 0, 0, 1);
  TempDir dir;
  const std::string path = dir.file("img.nodamat");
  ASSERT_EQ(writeHierarchyFile(t.tree, path), WriteStatus::ok);
  // One byte per cell after the 4-byte count, 29 bytes for five nodes. Cell (i, j) is 1 when j is
  // a direct child of i, so the grandchildren 3 and 4 are 0 in the root's row. The list of chars
  // keeps the zero bytes, where a string literal would end at the first.
  const std::string matrix = {0, 1, 1, 0, 0,   // the root's row: its direct children
                              0, 0, 0, 1, 0,   //
                              0, 0, 0, 0, 1,   //
                              0, 0, 0, 0, 0,   //
                              0, 0, 0, 0, 0};  // column 0 all 0: the root is nobody's child
  EXPECT_EQ(readWholeFile(path), int32Bytes(5) + matrix);
}

TEST(WriteFiles, ReplaceAnExistingFileWithTheModeOfAPlainCreate) {
  Tree t;
  t.add(nullptr, {}, -1, 0, 0);
  TempDir dir;
  const std::string path = dir.file("img.nodamat");
  // The old content is longer than the 5 bytes written next, so anything left of it would show in
  // the comparison.
  writeWholeFile(path, std::string(100, 'x'));
  chmod(path.c_str(), 0600);
  ASSERT_EQ(writeHierarchyFile(t.tree, path), WriteStatus::ok);
  EXPECT_EQ(readWholeFile(path), int32Bytes(1) + std::string(1, '\0'));
  // A neighbour created the ordinary way shows which mode the current umask gives, so the test
  // needs no fixed number.
  std::ofstream(dir.file("plain")).put('x');
  struct stat made, plain;
  ASSERT_EQ(stat(path.c_str(), &made), 0);
  ASSERT_EQ(stat(dir.file("plain").c_str(), &plain), 0);
  EXPECT_EQ(made.st_mode, plain.st_mode);
}

TEST(WriteFiles, FailuresLeaveNothingBehind) {
  Tree t;
  EdgeNode* root = t.add(nullptr, {}, -1, 0, 0);
  t.add(root, {{1, 1}}, 0, 0, 1);
  const std::vector<RegionRecord> regions = regionTable(3);
  TempDir dir;
  std::filesystem::create_directory(dir.file("taken.edge"));
  struct Case {
    const char* what;
    CorrTable corr;
    std::string path;
    WriteStatus expected;
  };
  // The node is on level 0 with labels 0 and 1, and the table has records 0 to 2. The row {1, 3}
  // thus fails on label 1, whose entry 3 is one past the end, and {{1}} fails because the row has
  // no entry 1.
  const Case cases[] = {
      {"missing directory", {{1, 2}}, dir.file("none/img.edge"), WriteStatus::cannotOpen},
      {"path is a directory", {{1, 2}}, dir.file("taken.edge"), WriteStatus::cannotOpen},
      {"entry past the table", {{1, 3}}, dir.file("img.edge"), WriteStatus::badLookUp},
      {"negative entry", {{-1, 2}}, dir.file("img.edge"), WriteStatus::badLookUp},
      {"no row for the level", {}, dir.file("img.edge"), WriteStatus::badLookUp},
      {"label past the row", {{1}}, dir.file("img.edge"), WriteStatus::badLookUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(writeEdgeFile(t.tree, regions, c.corr, c.path), c.expected);
    // The folder made above is the one name allowed: neither a partial file nor a temporary may
    // remain.
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"taken.edge"});
  }
  // No region table: the root has no record 0.
  EXPECT_EQ(writeEdgeFile(t.tree, {}, {{0, 0}}, dir.file("img.edge")), WriteStatus::badLookUp);
  EXPECT_EQ(writeHierarchyFile(t.tree, dir.file("none/img.nodamat")), WriteStatus::cannotOpen);
  EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"taken.edge"});
}

TEST(WriteFiles, IdsOtherThanZeroToNMinusOneAreRefused) {
  Tree t;
  EdgeNode* root = t.add(nullptr, {}, -1, 0, 0);
  EdgeNode* a = t.add(root, {{1, 1}}, 0, 0, 1);
  t.add(root, {{2, 2}}, 0, 0, 1);
  // Leaves ids 0 and 2. The next node then takes 2 as well, so 1 is missing and 2 is there twice,
  // and ids could not serve as rows and columns of the matrix.
  removeSubtree(&t.tree, a);
  t.add(root, {{3, 3}}, 0, 0, 1);  // gets id 2 again
  TempDir dir;
  EXPECT_EQ(writeHierarchyFile(t.tree, dir.file("img.nodamat")), WriteStatus::badTree);
  EXPECT_TRUE(filesIn(dir.path).empty());
}

TEST(WriteFiles, AWriteErrorRemovesTheTemporaryFile) {
  // Files may grow to 24 bytes only: the .edge file below needs 36.
  TempDir dir;
  // The limit holds for the whole process, so it is set in a child and the test's own process
  // keeps its own.
  const ChildResult r = runInChild([&] {
    // The signal's default action would end the child; ignored, it lets the write return an error
    // that the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{24, 24};
    setrlimit(RLIMIT_FSIZE, &limit);
    Tree t;
    EdgeNode* root = t.add(nullptr, {}, -1, 0, 0);
    t.add(root, {{1, 1}, {2, 2}}, 0, 0, 1);
    // 4 bytes of count, 16 for each of the two nodes and 8 for each of the two points make 52,
    // over the limit.
    const bool edge = writeEdgeFile(t.tree, regionTable(3), {{1, 2}}, dir.file("img.edge")) ==
                      WriteStatus::cannotWrite;
    // 4 bytes of count and 2 x 2 cells make 8, so this file fits and is written under the same
    // limit.
    const bool tree = writeHierarchyFile(t.tree, dir.file("img.nodamat")) == WriteStatus::ok;
    // The results travel as text, since an expectation that fails in the child would not count in
    // the parent.
    std::printf("%d %d\n", int(edge), int(tree));
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "1 1\n");
  EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"img.nodamat"});
}

}  // namespace
